<?php

declare(strict_types=1);

namespace Shop\Tests;

use PHPUnit\Framework\Attributes\Test;
use PHPUnit\Framework\TestCase;
use Shop\Cart;

final class CartTest extends TestCase
{
    #[VexaId(106)]
    public function testEmptyCartTotalsZero(): void
    {
        self::assertSame(0, (new Cart())->total());
    }

    #[Test]
    public function addMergesSameSku(): void
    {
        $cart = new Cart();
        $cart->add('apple', 1, 50);
        $cart->add('apple', 2, 50);
        self::assertSame(150, $cart->total());
    }

    /** @test */
    public function rejectsZeroQuantity(): void
    {
        $this->expectException(\InvalidArgumentException::class);
        (new Cart())->add('x', 0, 1);
    }

    private function cartWith(string $sku): Cart
    {
        $cart = new Cart();
        $cart->add($sku, 1, 1);
        return $cart;
    }
}
