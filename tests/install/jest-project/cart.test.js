// Three tests, one of which fails when CART_FAIL is set; with CART_SLOW set, the last one
// waits (writing started.txt first), so that the run can be interrupted while it waits.
const fs = require("fs");

function total(items) {
  return items.reduce((sum, item) => sum + item.price * item.quantity, 0);
}

test("an empty cart costs nothing", () => {
  expect(total([])).toBe(0);
});

test("a cart sums its items", () => {
  expect(total([{ price: 3, quantity: 2 }, { price: 4, quantity: 1 }])).toBe(10);
});

test("a discount lowers the total", async () => {
  if (process.env.CART_SLOW) {
    fs.writeFileSync("started.txt", String(process.pid));
    await new Promise((resolve) => setTimeout(resolve, 60000));
  }
  expect(total([{ price: 10, quantity: 1 }])).toBe(process.env.CART_FAIL ? 9 : 10);
}, 120000);
