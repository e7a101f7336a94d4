const { formatCents, parseCents } = require('./format');

describe('formatCents', () => {
  it('pads cents to two digits [VEXA-105]', () => {
    expect(formatCents(105)).toBe('1.05');
  });

  it('keeps the sign of negative amounts', () => {
    expect(formatCents(-5)).toBe('-0.05');
  });
});

test('parseCents reads back what formatCents wrote', () => {
  for (const c of [0, 1, 99, 100, 12345]) expect(parseCents(formatCents(c))).toBe(c);
});
