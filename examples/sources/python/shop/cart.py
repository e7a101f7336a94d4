"""A shopping cart with line items, discounts and a total."""
from dataclasses import dataclass, field
from decimal import Decimal


@dataclass
class LineItem:
    sku: str
    quantity: int
    unit_price: Decimal

    def total(self) -> Decimal:
        return self.unit_price * self.quantity


@dataclass
class Cart:
    items: list = field(default_factory=list)
    discount: Decimal = Decimal("0")

    def add(self, sku: str, quantity: int, unit_price: Decimal) -> None:
        if quantity <= 0:
            raise ValueError("quantity must be positive")
        for item in self.items:
            if item.sku == sku:
                item.quantity += quantity
                return
        self.items.append(LineItem(sku, quantity, unit_price))

    def remove(self, sku: str) -> None:
        self.items = [i for i in self.items if i.sku != sku]

    def total(self) -> Decimal:
        gross = sum((i.total() for i in self.items), Decimal("0"))
        return max(gross - self.discount, Decimal("0"))
