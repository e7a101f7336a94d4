// Package cart keeps line items and computes totals in cents.
package cart

import "errors"

// ErrQuantity is returned for a quantity that is not positive.
var ErrQuantity = errors.New("quantity must be positive")

// Item is one line of a cart.
type Item struct {
	SKU      string
	Quantity int
	Cents    int64
}

// Cart holds items by SKU.
type Cart struct {
	items map[string]*Item
	order []string
}

// New returns an empty cart.
func New() *Cart { return &Cart{items: map[string]*Item{}} }

// Add adds quantity of sku at cents each.
func (c *Cart) Add(sku string, quantity int, cents int64) error {
	if quantity <= 0 {
		return ErrQuantity
	}
	if it, ok := c.items[sku]; ok {
		it.Quantity += quantity
		return nil
	}
	c.items[sku] = &Item{SKU: sku, Quantity: quantity, Cents: cents}
	c.order = append(c.order, sku)
	return nil
}

// Total is the sum of all lines in cents.
func (c *Cart) Total() int64 {
	var sum int64
	for _, sku := range c.order {
		it := c.items[sku]
		sum += int64(it.Quantity) * it.Cents
	}
	return sum
}
