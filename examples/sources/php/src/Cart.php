<?php

declare(strict_types=1);

namespace Shop;

final class Cart
{
    /** @var array<string, int> */
    private array $quantities = [];

    /** @var array<string, int> */
    private array $cents = [];

    public function add(string $sku, int $quantity, int $cents): void
    {
        if ($quantity <= 0) {
            throw new \InvalidArgumentException('quantity must be positive');
        }
        $this->quantities[$sku] = ($this->quantities[$sku] ?? 0) + $quantity;
        $this->cents[$sku] ??= $cents;
    }

    public function total(): int
    {
        $sum = 0;
        foreach ($this->quantities as $sku => $quantity) {
            $sum += $quantity * $this->cents[$sku];
        }
        return $sum;
    }
}
