from decimal import Decimal

import pytest

from shop.cart import Cart


@vexa.id("VEXA-101")
def test_empty_cart_totals_zero():
    assert Cart().total() == Decimal("0")


def test_add_merges_same_sku():
    cart = Cart()
    cart.add("apple", 1, Decimal("0.50"))
    cart.add("apple", 2, Decimal("0.50"))
    assert len(cart.items) == 1
    assert cart.items[0].quantity == 3


class TestDiscounts:
    @pytest.mark.parametrize("discount", ["1", "100"])
    def test_discount_never_goes_negative(self, discount):
        cart = Cart(discount=Decimal(discount))
        cart.add("pear", 1, Decimal("2"))
        assert cart.total() >= 0

    async def test_remove_unknown_sku_is_harmless(self):
        cart = Cart()
        cart.remove("nothing")
        assert cart.items == []


def helper_builds_cart():
    return Cart()
