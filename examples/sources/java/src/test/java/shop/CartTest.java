package shop;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.math.BigDecimal;
import org.junit.jupiter.api.DisplayName;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

class CartTest {
    @Test
    @VexaId(103)
    void emptyCartTotalsZero() {
        assertEquals(BigDecimal.ZERO, new Cart().total());
    }

    @Test
    @DisplayName("adding the same SKU twice merges the lines")
    void addMergesSameSku() {
        Cart cart = new Cart();
        cart.add("apple", 1, new BigDecimal("0.50"));
        cart.add("apple", 2, new BigDecimal("0.50"));
        assertEquals(1, cart.lines());
    }

    @ParameterizedTest
    @ValueSource(ints = {0, -1})
    void rejectsNonPositiveQuantity(int quantity) {
        assertThrows(IllegalArgumentException.class, () -> new Cart().add("x", quantity, BigDecimal.ONE));
    }

    private Cart cartWith(String sku) {
        Cart cart = new Cart();
        cart.add(sku, 1, BigDecimal.ONE);
        return cart;
    }
}
