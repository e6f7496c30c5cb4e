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
# used        a logical array: the cells that enter a statistic (the
#             combinations and their components);
# combination the combinations (cells whose levels are all non-zero) in the
#             package's combination order, last factor fastest, as positions
#             in R's array order;
# components  per combination, its components (the same levels with one set
#             to 0), one per factor in factor order, as positions;
# combination_names
#             the names of the combinations;
# cell_labels, combination_labels
#             the same with each level shown by its label where the factor
#             has labels ("high:low"), by its number otherwise (without any
#             labels the same as the names).
new_grid <- function(d, names = default_factor_names(length(d)), labels = NULL, outcome = NULL) {
  d <- as.integer(d)
  # Grids without labels are kept by shape, names and outcome, so that the
  # designs of one shape (a power curve's sizes, a search's steps, repeated
  # calls) share one; a few dozen shapes are kept at most.
  key <- if (is.null(labels)) paste(c(d, names, outcome), collapse = "\r")
  if (!is.null(key) && !is.null(grid <- grid_cache[[key]])) return(grid)
  grid <- build_grid(d, names, labels, outcome)
  if (!is.null(key)) {
    if (length(grid_cache) >= 64L) rm(list = ls(grid_cache, all.names = TRUE), envir = grid_cache)
    assign(key, grid, envir = grid_cache)
  }
  grid
}

grid_cache <- new.env(parent = emptyenv())

build_grid <- function(d, names, labels, outcome) {
  k <- length(d)
  size <- prod(d)
  stride <- cumprod(c(1, d[-k]))
  columns <- lapply(seq_len(k), function(f) rep_len(rep(seq_len(d[f]) - 1L, each = stride[f]), size))
  cell_levels <- matrix(unlist(columns, use.names = FALSE), size, k)
  zeros <- rowSums(cell_levels == 0L)
  # The combinations in combination order: the sub-array of the non-zero
  # levels read with its dimensions reversed (last factor fastest).
  position <- array(seq_len(size), d)
  inner <- do.call(`[`, c(list(position), rep(list(-1L), k), list(drop = FALSE)))
  combination <- as.vector(aperm(inner, k:1))
  levels <- cell_levels[combination, , drop = FALSE]
  # Component f of a combination sets its level of factor f to 0.
  offsets <- levels * rep(stride, each = length(combination))
  components <- lapply(seq_along(combination), function(i) combination[i] - offsets[i, ])
  cell_names <- do.call(paste, c(columns, sep = ":"))
  cell_labels <- level_labels(columns, names, labels)
  structure(list(outcome = outcome, factors = k, levels = d - 1L, dim = d, names = names,
                 labels = labels, cell_levels = cell_levels, cell_names = cell_names,
                 used = array(zeros <= 1L, d), combination = combination, components = components,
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
# (A = 0..2, B = 0..2), 4 combinations".
grid_title <- function(grid) {
  kind <- switch(grid$outcome, binary = "Binary", normal = "Normal", resampled = "Resampled continuous",
                 continuous = "Continuous")
  k <- length(grid$combination)
  sprintf("%s design, %s, %d combination%s", kind, grid_shape(grid), k, if (k == 1L) "" else "s")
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

# Which label is taken as level 0, 1, ... of each factor given by labels, so
# that a result shows which group it treats as the control.
labels_line <- function(grid) {
  shown <- Filter(Negate(is.null), grid$labels)
  if (!length(shown)) return(character(0))
  sprintf("Factor levels taken as 0, 1, ...: %s",
          paste(names(shown), vapply(shown, paste, "", collapse = ", "), sep = " = ", collapse = "; "))
}
