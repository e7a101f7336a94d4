export interface Line {
  sku: string;
  quantity: number;
  cents: number;
}

export class Cart {
  private lines = new Map<string, Line>();

  add(sku: string, quantity: number, cents: number): void {
    if (quantity <= 0) throw new Error("quantity must be positive");
    const line = this.lines.get(sku);
    if (line) {
      line.quantity += quantity;
      return;
    }
    this.lines.set(sku, { sku, quantity, cents });
  }

  total(): number {
    let sum = 0;
    for (const line of this.lines.values()) sum += line.quantity * line.cents;
    return sum;
  }
}
