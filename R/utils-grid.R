# The grid of a design: its factors and levels, its combinations with their
# components, the cells that enter a statistic and the names of the cells,
# built once per design (and once per call of the compiled simulations) and
# read by everything that needs them.

# A grid of dimensions `d` (levels 0..a, 0..b[, 0..c]). Fields:
# outcome     the outcome kind of the design it describes (or NULL);
# factors, levels, dim, names, labels
#             the number of factors, the non-zero levels a, b[, c], the
#             dimensions a+1, b+1[, c+1], the factor names and, per factor,
#             the labels of its levels 0, 1, ... when they came from labels
#             (or NULL);
# cell_levels the levels of every cell (one row per cell, R's array order);
# cell_names  every cell's name in the one scheme of the package, "1:2",
#             "1:2:1" (its levels joined by ":");
# studied     a logical array: the cells studied (given patients); a cell
#             with no patients is not studied;
# used        a logical array: the cells that enter a statistic (the
#             studied combinations and their components);
# combination the studied combinations (cells whose levels are all non-zero)
#             in the package's combination order, last factor fastest, as
#             positions in R's array order;
# all_combinations
#             the number of combinations of the full grid, studied or not;
# components  per combination, its components (the same levels with one set
#             to 0), one per factor in factor order, as positions;
# combination_names
#             the names of the combinations;
# cell_labels, combination_labels
#             the same with each level shown by its label where the factor
#             has labels ("high:low"), by its number otherwise (without any
#             labels the same as the names).
# `studied` (NULL: every cell) marks the cells studied; only the studied
# combinations enter the grid's statistics. A studied combination whose
# component is not studied is refused by the checks (check_studied_cells())
# before a grid is built for it.
new_grid <- function(d, names = default_factor_names(length(d)), labels = NULL, outcome = NULL, studied = NULL) {
  d <- as.integer(d)
  studied <- if (is.null(studied)) rep(TRUE, prod(d)) else as.vector(studied) %in% TRUE
  # Grids without labels are kept by shape, names, outcome and the cells not
  # studied, so that the designs of one layout (a power curve's sizes, a
  # search's steps, repeated calls) share one; a few dozen are kept at most.
  key <- if (is.null(labels)) paste(c(d, names, outcome, "-", which(!studied)), collapse = "\r")
  if (!is.null(key) && !is.null(grid <- grid_cache[[key]])) return(grid)
  grid <- build_grid(d, names, labels, outcome, studied)
  if (!is.null(key)) {
    if (length(grid_cache) >= 64L) rm(list = ls(grid_cache, all.names = TRUE), envir = grid_cache)
    assign(key, grid, envir = grid_cache)
  }
  grid
}

grid_cache <- new.env(parent = emptyenv())

build_grid <- function(d, names, labels, outcome, studied) {
  k <- length(d)
  size <- prod(d)
  stride <- cumprod(c(1, d[-k]))
  columns <- lapply(seq_len(k), function(f) rep_len(rep(seq_len(d[f]) - 1L, each = stride[f]), size))
  cell_levels <- matrix(unlist(columns, use.names = FALSE), size, k)
  # The combinations in combination order: the sub-array of the non-zero
  # levels read with its dimensions reversed (last factor fastest).
  position <- array(seq_len(size), d)
  inner <- do.call(`[`, c(list(position), rep(list(-1L), k), list(drop = FALSE)))
  every <- as.vector(aperm(inner, k:1))
  combination <- every[studied[every]]
  levels <- cell_levels[combination, , drop = FALSE]
  # Component f of a combination sets its level of factor f to 0.
  offsets <- levels * rep(stride, each = length(combination))
  components <- lapply(seq_along(combination), function(i) combination[i] - offsets[i, ])
  cell_names <- do.call(paste, c(columns, sep = ":"))
  cell_labels <- level_labels(columns, names, labels)
  used <- array(FALSE, d)
  used[c(combination, unlist(components))] <- TRUE
  structure(list(outcome = outcome, factors = k, levels = d - 1L, dim = d, names = names,
                 labels = labels, cell_levels = cell_levels, cell_names = cell_names,
                 studied = array(studied, d), used = used, combination = combination, components = components,
                 all_combinations = length(every),
                 combination_names = cell_names[combination], cell_labels = cell_labels,
                 combination_labels = cell_labels[combination]),
            class = "vantril_grid")
}

# Every cell's levels shown by the labels of its factors where they have them,
# joined by ":".
level_labels <- function(columns, names, labels) {
  shown <- lapply(seq_along(columns), function(f) {
    own <- labels[[names[f]]]
    if (is.null(own)) as.character(columns[[f]]) else own[columns[[f]] + 1L]
  })
  do.call(paste, c(shown, sep = ":"))
}

# The labels of a design array's levels from its dimnames, per factor (NULL
# where a factor has none or not one per level), or NULL when none has them.
dimnames_labels <- function(x, names = factor_names(x)) {
  given <- dimnames(x)
  if (is.null(given)) return(NULL)
  labels <- lapply(seq_along(dim(x)), function(f) {
    own <- given[[f]]
    if (length(own) == dim(x)[f] && !anyNA(own) && all(nzchar(own)) &&
        !identical(as.character(own), as.character(seq_along(own) - 1L))) as.character(own)
  })
  if (all(vapply(labels, is.null, logical(1)))) return(NULL)
  stats::setNames(labels, names)
}

default_factor_names <- function(k) c("A", "B", "C")[seq_len(k)]

# The factor names of an array: the names of its dimnames where they are
# distinct and not empty, else the defaults.
factor_names <- function(x) {
  nm <- names(dimnames(x))
  k <- length(dim(x))
  if (is.null(nm) || any(!nzchar(nm)) || anyDuplicated(nm)) nm <- default_factor_names(k)
  nm
}

# The grid of an array of patients per cell `n`: the cells with patients
# are studied.
size_grid <- function(n, names = default_factor_names(length(dim(n))), labels = NULL, outcome = NULL) {
  new_grid(dim(n), names, labels, outcome, studied = !is.na(n) & n > 0)
}

# Whether some combination of the full grid is not studied.
is_incomplete <- function(grid) length(grid$combination) < grid$all_combinations

# A key of the grid's layout (its dimensions and the combinations
# studied), for the caches of values that depend on it.
grid_key <- function(grid) {
  paste(c(grid$dim, if (is_incomplete(grid)) c("-", grid$combination)), collapse = "x")
}

# A grid given as itself or by its dimensions and factor names.
as_grid <- function(grid, names = NULL) {
  if (inherits(grid, "vantril_grid")) return(grid)
  if (is.null(names)) new_grid(grid) else new_grid(grid, names)
}

# The name of the cell at position `i` (R's array order): "1:2".
cell_name <- function(grid, i) grid$cell_names[i]

# How messages name a cell: "the cell 1:2 (A = 1, B = 2)", with the labels of
# the levels where the grid has them.
cell_text <- function(grid, i) {
  where <- grid$cell_levels[i, ]
  shown <- vapply(seq_along(where), function(f) {
    labels <- grid$labels[[grid$names[f]]]
    if (is.null(labels)) as.character(where[f]) else labels[where[f] + 1L]
  }, "")
  sprintf("the cell %s (%s)", cell_name(grid, i), paste(grid$names, "=", shown, collapse = ", "))
}

# The one label of a cell's element of an argument in messages: "in the cell
# 1:2 (A = 1, B = 2), prob[2, 3]", the element as R indexes it. `grid` may
# also be given by its dimensions and `names`.
cell_label <- function(arg, grid, i, names = NULL) {
  grid <- as_grid(grid, names)
  sprintf("in %s, %s[%s]", cell_text(grid, i), arg, paste(grid$cell_levels[i, ] + 1L, collapse = ", "))
}

# The levels of the combinations in combination order (1..a, 1..b[, 1..c]),
# one row per combination, one column per factor.
combination_frame <- function(grid) {
  out <- as.data.frame(grid$cell_levels[grid$combination, , drop = FALSE])
  names(out) <- grid$names
  out
}

# The levels of the cells `i` as the columns of a result's table, one per
# factor named "level_<factor>": a table's own columns (n, mean, estimate,
# ...) never start with "level_", so no factor name can collide with them.
level_columns <- function(grid, i) {
  out <- as.data.frame(grid$cell_levels[i, , drop = FALSE])
  names(out) <- paste0("level_", grid$names)
  out
}

# "3 x 3 (A = 0..2, B = 0..2)"
grid_shape <- function(grid) {
  sprintf("%s (%s)", paste(grid$dim, collapse = " x "), paste0(grid$names, " = 0..", grid$levels, collapse = ", "))
}

# The one title of a design, shown by every result: "Binary design, 3 x 3
# (A = 0..2, B = 0..2), 4 combinations", or "..., 3 x 3 (A = 0..2, B = 0..2)
# with 3 of 4 combinations studied".
grid_title <- function(grid) {
  kind <- switch(grid$outcome, binary = "Binary", normal = "Normal", resampled = "Resampled continuous",
                 continuous = "Continuous")
  sprintf("%s design, %s", kind, grid_layout(grid))
}

# "3 x 3 (A = 0..2, B = 0..2), 4 combinations", or "3 x 3 (A = 0..2,
# B = 0..2) with 3 of 4 combinations studied".
grid_layout <- function(grid) {
  k <- length(grid$combination)
  if (is_incomplete(grid)) {
    return(sprintf("%s with %d of %d combinations studied", grid_shape(grid), k, grid$all_combinations))
  }
  sprintf("%s, %d combination%s", grid_shape(grid), k, if (k == 1L) "" else "s")
}

# An array of the grid labelled by its factors' labels where they have
# them, by the levels 0, 1, ... otherwise.
grid_labelled <- function(grid, v) {
  dimnames(v) <- stats::setNames(lapply(seq_along(grid$dim), function(f) {
    own <- if (length(grid$labels) >= f) grid$labels[[f]]
    if (is.null(own)) as.character(seq_len(grid$dim[f]) - 1L) else own
  }), grid$names)
  v
}

# The lines of a cell array as grid prints show it, labelled as
# grid_labelled() does; a cell not studied is shown as "-" (not as its 0
# patients or missing value), the others column by column as print() shows
# a numeric array.
grid_lines <- function(grid, v, studied = grid$studied) {
  if (all(studied)) return(utils::capture.output(print(grid_labelled(grid, v))))
  shown <- array("-", dim(v))
  # print() formats each column of each slice on its own
  for (j in split(seq_along(v), (seq_along(v) - 1L) %/% dim(v)[1L])) {
    k <- j[studied[j]]
    if (length(k)) shown[k] <- format(v[k])
  }
  utils::capture.output(print(grid_labelled(grid, shown), quote = FALSE, right = TRUE))
}

# Which label is taken as level 0, 1, ... of each factor given by labels, so
# that a result shows which group it treats as the control.
labels_line <- function(grid) {
  shown <- Filter(Negate(is.null), grid$labels)
  if (!length(shown)) return(character(0))
  sprintf("Factor levels taken as 0, 1, ...: %s",
          paste(names(shown), vapply(shown, paste, "", collapse = ", "), sep = " = ", collapse = "; "))
}
