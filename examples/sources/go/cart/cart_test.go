package cart

import "testing"

// TestEmptyTotal checks that a new cart is worth nothing.
//vexa:102
func TestEmptyTotal(t *testing.T) {
	if got := New().Total(); got != 0 {
		t.Fatalf("Total() = %d, want 0", got)
	}
}

func TestAddMerges(t *testing.T) {
	c := New()
	_ = c.Add("apple", 1, 50)
	_ = c.Add("apple", 2, 50)
	if got := c.Total(); got != 150 {
		t.Fatalf("Total() = %d, want 150", got)
	}
}

func TestRejectsZeroQuantity(t *testing.T) {
	for _, q := range []int{0, -1} {
		if err := New().Add("x", q, 1); err != ErrQuantity {
			t.Errorf("Add(%d) = %v, want ErrQuantity", q, err)
		}
	}
}

type suite struct{ c *Cart }

// A method is no test of its own, even with a test name.
func (s *suite) TestHelper(t *testing.T) {}
