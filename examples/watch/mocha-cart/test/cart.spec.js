// A small cart suite: setup and teardown hooks (Allure fixtures), steps and attachments.
const assert = require("node:assert");
const allure = require("allure-js-commons");

function total(items) {
  return items.reduce((sum, item) => sum + item.price * item.qty, 0);
}

describe("cart", function () {
  let items;

  beforeEach("fill the cart", async function () {
    items = [
      { sku: "apple", price: 3, qty: 2 },
      { sku: "pear", price: 5, qty: 1 },
    ];
    await allure.attachment("cart.json", JSON.stringify(items, null, 2), "application/json");
  });

  afterEach("empty the cart", async function () {
    items = [];
    await allure.attachment("teardown.txt", "cart emptied\n", "text/plain");
  });

  it("adds up the prices", async function () {
    await allure.step("compute the total", async () => {
      await allure.attachment("total.txt", String(total(items)), "text/plain");
      assert.strictEqual(total(items), 11);
    });
  });

  it("counts items", async function () {
    await allure.step("count", async () => {
      assert.strictEqual(items.length, 2);
    });
  });

  it("applies a discount", async function () {
    await allure.step("take 10 percent off", async () => {
      const discounted = Math.round(total(items) * 90) / 100;
      await allure.attachment("discount.log", `11 -> ${discounted}\n`, "text/plain");
      assert.strictEqual(discounted, 9.9);
    });
  });
});

describe("format", function () {
  it("prints prices with two decimals", function () {
    assert.strictEqual((9.9).toFixed(2), "9.90");
  });

  it("pads sku codes", function () {
    assert.strictEqual("7".padStart(3, "0"), "007");
  });
});
