using System;
using System.Collections.Generic;
using System.Linq;

namespace Shop
{
    public sealed class Cart
    {
        private readonly Dictionary<string, (int Quantity, decimal Price)> _lines = new();

        public void Add(string sku, int quantity, decimal price)
        {
            if (quantity <= 0) throw new ArgumentOutOfRangeException(nameof(quantity));
            _lines[sku] = _lines.TryGetValue(sku, out var line)
                ? (line.Quantity + quantity, line.Price)
                : (quantity, price);
        }

        public int Lines() => _lines.Count;

        public decimal Total() => _lines.Values.Sum(l => l.Quantity * l.Price);
    }
}
