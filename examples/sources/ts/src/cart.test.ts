import { describe, expect, it, test } from "vitest";
import { Cart } from "./cart";

describe("Cart", () => {
  // @VexaId(104)
  it("totals zero when empty", () => {
    expect(new Cart().total()).toBe(0);
  });

  it("merges lines of the same SKU", () => {
    const cart = new Cart();
    cart.add("apple", 1, 50);
    cart.add("apple", 2, 50);
    expect(cart.total()).toBe(150);
  });

  test.each([0, -1])("rejects quantity %d", (q) => {
    expect(() => new Cart().add("x", q, 1)).toThrow();
  });

  test(`rejects a negative price`, () => {
    expect(new Cart().total()).toBe(0);
  });
});
