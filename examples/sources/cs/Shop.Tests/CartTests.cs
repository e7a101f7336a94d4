using System;
using System.Threading.Tasks;
using Shop;
using Xunit;

namespace Shop.Tests
{
    public class CartTests
    {
        [Fact]
        [VexaId(107)]
        public void EmptyCartTotalsZero()
        {
            Assert.Equal(0m, new Cart().Total());
        }

        [Fact]
        public void AddMergesSameSku()
        {
            var cart = new Cart();
            cart.Add("apple", 1, 0.5m);
            cart.Add("apple", 2, 0.5m);
            Assert.Equal(1, cart.Lines());
        }

        [Theory]
        [InlineData(0)]
        [InlineData(-1)]
        public async Task RejectsNonPositiveQuantity(int quantity)
        {
            await Task.Yield();
            Assert.Throws<ArgumentOutOfRangeException>(() => new Cart().Add("x", quantity, 1m));
        }

        private static Cart CartWith(string sku)
        {
            var cart = new Cart();
            cart.Add(sku, 1, 1m);
            return cart;
        }
    }
}
