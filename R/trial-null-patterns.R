# Binding patterns of a grid: which component of each combination is its
# largest in a configuration of the null, the patterns that some ordering of
# the components realises, and the few of them that can be least favourable;
# the bit masks that encode sets of members, and the algebra of patterns and
# masks every least-favourable calibration uses.

# A binding pattern gives every combination x one of its components b(x).
# It is realisable when some ordering of the components puts b(x) above the
# other components of x for every x: the graph with an edge from b(x) to
# each other component of x has no cycle.
#
# Two combinations share at most one component (they then differ in one
# level only), so the correlation of their limit statistics, when both bind
# to it, does not depend on the rest of the pattern: a pattern acts only
# through the set of pairs of combinations that bind to a common component.
# In a component's group that set is given by a bit mask over the
# combinations containing the component; a mask with fewer than two bits
# holds no pair and is stored as 0 (its combinations are on their own).
#
# Fewer pairs mean smaller correlations, hence (Slepian's inequality) a
# larger quantile of the MAX: only patterns whose set of pairs is minimal
# can be least favourable for MAX, and only maximal ones for AVE, whose
# variance grows with every pair. Restricting a pattern to a subset of the
# combinations keeps that order, so the minimal patterns also give the
# least-favourable values of every subset (step-down).

# The components of a grid (a grid, or the dimensions of a full one) and
# their groups, over its studied combinations: `combination` and `names`
# (the combinations' positions and names), `components` (cell positions),
# `of` (per combination, its components as indices into `components`) and
# `members` (per component, the combinations containing it, in order).
component_groups <- function(d) {
  grid <- as_grid(d)
  components <- sort(unique(unlist(grid$components)))
  of <- lapply(grid$components, match, components)
  members <- lapply(seq_along(components), function(k) which(vapply(of, function(y) k %in% y, logical(1))))
  list(combination = grid$combination, names = grid$combination_names, components = components, of = of,
       members = members)
}

# The realisable patterns of a grid (their number, and of their distinct
# sets of pairs, one pattern of each in `distinct`) and the candidates among
# them, computed once per grid
# shape. NULL when there are more than `limit` realisable
# patterns (or more components than a bit mask holds): the caller then uses
# a bound.
binding_patterns <- function(d, limit = pattern_limit) {
  key <- paste(grid_key(as_grid(d)), limit, sep = "|")
  if (is.null(pattern_cache[[key]])) pattern_cache[[key]] <- list(value = find_binding_patterns(d, limit))
  pattern_cache[[key]]$value
}

pattern_limit <- 1e5
pattern_cache <- new.env(parent = emptyenv())

find_binding_patterns <- function(d, limit) {
  groups <- component_groups(d)
  if (length(groups$components) > 30L) return(NULL)
  choice <- realisable_patterns(groups$of, length(groups$components), limit)
  if (is.null(choice)) return(NULL)
  realisable <- nrow(choice)
  masks <- pair_masks(choice, groups$members)
  distinct <- !duplicated(masks)
  masks <- masks[distinct, , drop = FALSE]
  choice <- choice[distinct, , drop = FALSE]
  finest <- extreme_rows(masks, groups$members, finest = TRUE)
  coarsest <- extreme_rows(masks, groups$members, finest = FALSE)
  c(groups, list(realisable = realisable, pair_sets = sum(distinct), distinct = list(masks = masks, choice = choice),
                 finest = list(masks = masks[finest, , drop = FALSE],
                                                          choice = choice[finest, , drop = FALSE]),
                 coarsest = list(masks = masks[coarsest, , drop = FALSE], choice = choice[coarsest, , drop = FALSE])))
}

# Every realisable pattern as a row of component indices, one column per
# combination, built one combination at a time: a choice u for x is kept
# when no other component of x already reaches u. `reach[p, r]` holds as
# bits the components reachable from component r in pattern p.
realisable_patterns <- function(of, n_components, limit) {
  choice <- matrix(0L, 1L, 0L)
  reach <- matrix(0L, 1L, n_components)
  for (x in seq_along(of)) {
    parts <- lapply(of[[x]], function(u) extend_patterns(choice, reach, u, setdiff(of[[x]], u)))
    choice <- do.call(rbind, lapply(parts, `[[`, "choice"))
    reach <- do.call(rbind, lapply(parts, `[[`, "reach"))
    if (nrow(choice) > limit) return(NULL)
  }
  choice
}

extend_patterns <- function(choice, reach, u, others) {
  bit <- function(k) bitwShiftL(1L, k - 1L)
  cycle <- Reduce(`|`, lapply(others, function(y) bitwAnd(reach[, y], bit(u)) != 0L))
  choice <- choice[!cycle, , drop = FALSE]
  reach <- reach[!cycle, , drop = FALSE]
  below <- Reduce(bitwOr, c(list(Reduce(bitwOr, lapply(others, bit))), lapply(others, function(y) reach[, y])))
  below <- rep_len(below, nrow(reach))
  above <- matrix(bitwAnd(reach, bit(u)) != 0L, nrow(reach))
  above[, u] <- TRUE
  reach[above] <- bitwOr(reach[above], below[row(reach)[above]])
  list(choice = cbind(choice, rep(u, nrow(choice))), reach = reach)
}

# Per pattern and component, the bit mask of the combinations binding to it
# (bit j for the j-th member), 0 when fewer than two do.
pair_masks <- function(choice, members) {
  masks <- vapply(seq_along(members), function(k) {
    m <- members[[k]]
    bound <- choice[, m, drop = FALSE] == k
    mask <- rows_mask(bound)
    ifelse(rowSums(bound) >= 2L, mask, 0L)
  }, integer(nrow(choice)))
  matrix(masks, nrow(choice))
}

# The rows whose set of pairs is minimal (finest = TRUE) or maximal among
# the distinct rows of `masks`. Rows are taken by their number of pairs,
# fewest first for the minimal ones, and each is compared with the extreme
# rows found so far: a row that contains (or, for maximal, lies inside)
# another contains an extreme one. Above `most` rows the comparison would
# cost more than it saves, and every row is kept.
extreme_rows <- function(masks, members, finest, most = 4000L) {
  keep <- rep(TRUE, nrow(masks))
  if (nrow(masks) > most) return(keep)
  words <- packed_masks(masks, lengths(members))
  bits <- rowSums(matrix(bit_count(masks), nrow(masks)))
  found <- integer(0)
  for (i in order(bits, decreasing = !finest)) {
    if (length(found)) {
      theirs <- words[found, , drop = FALSE]
      mine <- matrix(words[i, ], length(found), ncol(words), byrow = TRUE)
      common <- matrix(bitwAnd(theirs, mine), length(found))
      inside <- if (finest) common == theirs else common == mine
      if (any(rowSums(!inside) == 0L)) {
        keep[i] <- FALSE
        next
      }
    }
    found <- c(found, i)
  }
  keep
}

# The masks of a row packed into as few 30-bit words as they fit.
packed_masks <- function(masks, widths) {
  word <- integer(length(widths))
  shift <- integer(length(widths))
  used <- 0L
  for (k in seq_along(widths)) {
    if (used + widths[k] > 30L) {
      word[k:length(widths)] <- word[k] + 1L
      used <- 0L
    }
    shift[k] <- used
    used <- used + widths[k]
  }
  matrix(vapply(seq_len(max(word) + 1L), function(w) {
    Reduce(bitwOr, lapply(which(word == w - 1L), function(k) bitwShiftL(masks[, k], shift[k])), 0L)
  }, integer(nrow(masks))), nrow(masks))
}

# ------------------------------------------------------ bit masks ---

# A set of the members of a group (or of the combinations of a grid) is a
# bit mask: bit j, of value 2^(j - 1), for the j-th member.

# The mask of every row of the logical matrix `inside` (a row per pattern, a
# column per member).
rows_mask <- function(inside) as.integer(inside %*% 2^(seq_len(ncol(inside)) - 1L))

# The mask of the members at positions `j` (a vector), or of each row of a
# matrix of positions, as a double (exact up to 53 members).
positions_mask <- function(j) if (is.matrix(j)) rowSums(2^(j - 1L)) else sum(2^(j - 1L))

# The members of the group `m` that the integer mask `mask` holds.
mask_members <- function(mask, m) m[bitwAnd(mask, bitwShiftL(1L, seq_along(m) - 1L)) != 0L]

# Every mask of `size` members as a matrix of bits: row m + 1 holds the bits
# of m, the first member's lowest.
mask_bits <- function(size) {
  if (size == 0L) return(matrix(0, 1L, 0L))
  key <- as.character(size)
  if (is.null(bits <- mask_bits_kept[[key]])) {
    bits <- unname(as.matrix(expand.grid(rep(list(c(0, 1)), size))))
    # kept for the session where small: the limit values ask them at every threshold
    if (size <= 16L) assign(key, bits, envir = mask_bits_kept)
  }
  bits
}

mask_bits_kept <- new.env(parent = emptyenv())

# The number of bits set in each integer mask.
bit_count <- function(x) {
  count <- integer(length(x))
  while (any(x != 0L)) {
    count <- count + bitwAnd(x, 1L)
    x <- bitwShiftR(x, 1L)
  }
  count
}

# ------------------------------------------------ pattern algebra ---

# Per pattern and component, the bit mask of the members binding to it
# (singletons included: at finite sizes a lone combination's law depends on
# the component it is compared with).
full_masks <- function(choice, members) {
  matrix(vapply(seq_along(members), function(k) rows_mask(choice[, members[[k]], drop = FALSE] == k),
                integer(nrow(choice))), nrow(choice))
}

# The masks of the candidate patterns restricted to the combinations in
# `subset`.
restrict_masks <- function(masks, members, subset) {
  inside <- vapply(members, function(m) positions_mask(which(m %in% subset)), numeric(1))
  matrix(bitwAnd(masks, rep(as.integer(inside), each = nrow(masks))), nrow(masks))
}

# Per pattern (row of `masks`), the sum over the components of the value
# their table holds for the pattern's mask of that component.
pattern_values <- function(tables, masks) {
  offsets <- cumsum(c(0L, lengths(tables)))[seq_along(tables)]
  rowSums(matrix(unlist(tables)[masks + rep(offsets, each = nrow(masks)) + 1L], nrow(masks)))
}

# The binding pattern of a candidate row as a named vector: for every
# combination its binding component, both named as "1:2" and "1:0".
binding_of <- function(lf, set, row) {
  if (is.na(row)) return(NULL)
  cells <- lf$components[set$choice[row, ]]
  stats::setNames(cell_name(as_grid(lf$d), cells), lf$names)
}

# Patterns whose AVE values are computed one by one, at most: beyond, the
# binary values take the MAX ones and the continuous ones a search (see
# ave_patterns()).
ave_pattern_limit <- 400L
