package shop;

import java.math.BigDecimal;
import java.util.LinkedHashMap;
import java.util.Map;

/** A shopping cart with line items keyed by SKU. */
public class Cart {
    private final Map<String, Integer> quantities = new LinkedHashMap<>();
    private final Map<String, BigDecimal> prices = new LinkedHashMap<>();

    public void add(String sku, int quantity, BigDecimal unitPrice) {
        if (quantity <= 0) {
            throw new IllegalArgumentException("quantity must be positive");
        }
        quantities.merge(sku, quantity, Integer::sum);
        prices.putIfAbsent(sku, unitPrice);
    }

    public void remove(String sku) {
        quantities.remove(sku);
        prices.remove(sku);
    }

    public int lines() {
        return quantities.size();
    }

    public BigDecimal total() {
        BigDecimal sum = BigDecimal.ZERO;
        for (Map.Entry<String, Integer> e : quantities.entrySet()) {
            sum = sum.add(prices.get(e.getKey()).multiply(BigDecimal.valueOf(e.getValue())));
        }
        return sum;
    }
}
