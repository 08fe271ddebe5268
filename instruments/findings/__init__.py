"""What the storage report says of the routes it found: notes on source lines, the no-heap
gate's findings, and SARIF."""
