"""Lenient: str.split() and int(): digit separators (1_000), Unicode decimal
digits and Unicode spaces are taken."""
from lenient_solve import input_text, solve

solve(input_text().split(), int)
