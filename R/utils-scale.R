# Scaling by powers of two: exact in floating point, so values can be
# brought near 1 before they are squared or summed (keeping squares within
# the range of doubles) and brought back without changing a digit.

# The exponent e with 2^e <= |x| < 2^(e + 1) for the largest |x|; 0 when
# there is no finite non-zero value.
power_of_two_exponent <- function(x) {
  top <- max(abs(x), 0)
  if (!is.finite(top) || top == 0) return(0)
  floor(log2(top))
}

# x * 2^e in two steps, so that neither factor leaves the range of doubles.
times_two_to <- function(x, e) x * 2^(e %/% 2) * 2^(e - e %/% 2)

# The exponent e for which 2^e brings the largest spread (sd or centred pilot
# value; without any, the largest mean) near 1; 0 while it lies between 2^-200
# and 2^200, where squares and sums of squares stay in the normal range.
unit_exponent <- function(spread, location) {
  size <- max(abs(spread), 0)
  if (size == 0) size <- max(abs(location), 0)
  if (!is.finite(size) || size == 0) return(0)
  e <- power_of_two_exponent(size)
  if (abs(e) <= 200) 0 else -e
}
