# The linear model of a continuous trial with one variance for every cell
# (ANOVA, and ANCOVA with covariates): one mean per cell, the covariates'
# slopes and the residual variance, and from them the pairwise t statistics
# of every combination against its components.

# The fitted model of an observed continuous trial `obs` (read with its
# rows when it has covariates): `means` (the adjusted mean of every cell,
# at the covariates' averages; NA for an empty cell), `unscaled` (the
# cells' block of (X'X)^-1, rows and columns for the cells with patients,
# in `fitted_cells`), `sigma` (the residual standard deviation), `df` (the
# residual degrees of freedom), `covariates` (their names), `columns`
# (the covariates' columns in the model, factors as indicators) and
# `rounding` (the size of the model's rounding errors in the response's
# unit). Data without residual spread get `sigma` 0: the residuals of a
# response constant within each cell are rounding noise, and a t statistic
# divided by them would be noise too.
pooled_model <- function(obs) {
  data <- pooled_rows(obs)
  fitted_cells <- sort(unique(data$cell))
  cell_columns <- outer(data$cell, fitted_cells, `==`) * 1
  extra <- covariate_columns(data$covariates)
  x <- cbind(cell_columns, extra)
  df <- nrow(x) - ncol(x)
  if (df < 1L) {
    abort("`data` has %d observations, too few for a model of %d cell means%s and one residual variance.",
          nrow(x), length(fitted_cells), if (ncol(extra)) sprintf(" and %d covariate columns", ncol(extra)) else "",
          .arg = "data")
  }
  qr <- qr(x)
  if (qr$rank < ncol(x)) {
    aliased <- colnames(extra)[setdiff(qr$pivot[-seq_len(qr$rank)], seq_along(fitted_cells)) - length(fitted_cells)]
    abort("the covariate column%s %s %s determined by the cells and the other covariates, so the model cannot separate %s.",
          if (length(aliased) > 1L) "s" else "", paste0("`", aliased, "`", collapse = ", "),
          if (length(aliased) > 1L) "are" else "is", if (length(aliased) > 1L) "them" else "it", .arg = "covariates")
  }
  coefficients <- qr.coef(qr, data$y)
  residuals <- qr.resid(qr, data$y)
  inverse <- chol2inv(qr.R(qr))[order(qr$pivot), order(qr$pivot)]
  keep <- seq_along(fitted_cells)
  means <- array(NA_real_, dim(obs$n))
  means[fitted_cells] <- coefficients[keep]
  rounding <- 1024 * .Machine$double.eps * max(abs(data$y))
  sigma <- sqrt(sum(residuals^2) / df)
  if (sigma <= rounding) sigma <- 0
  list(means = means, unscaled = inverse[keep, keep, drop = FALSE], fitted_cells = fitted_cells,
       sigma = sigma, rounding = rounding, df = df, covariates = names(data$covariates), columns = colnames(extra),
       slopes = stats::setNames(coefficients[-keep], colnames(extra)))
}

# One row per patient: the response, the cell (its position in the grid)
# and the covariates (a data frame, no columns without covariates).
pooled_rows <- function(obs) {
  rows <- obs$rows
  if (is.null(rows)) {
    sizes <- lengths(obs$cells)
    rows <- list(cell = rep(seq_along(obs$cells), sizes), y = unlist(obs$cells, use.names = FALSE),
                 covariates = data.frame(row.names = seq_len(sum(sizes))))
  }
  bad <- !is.finite(rows$y)
  if (any(bad)) {
    abort("the pooled model needs a finite response in every row, the cells outside the comparisons included; %s has a missing or infinite one.",
          cell_text(new_grid(dim(obs$n), obs$names, obs$labels), rows$cell[which(bad)[1L]]), .arg = "data")
  }
  rows
}

# The covariates as centred model columns: a number as it is, a logical as
# 0/1, a factor (or text) as indicators of every level but the first; each
# column centred at its average, so that the cell coefficients are the
# cells' means adjusted to the average covariates.
covariate_columns <- function(covariates) {
  if (!length(covariates)) return(matrix(0, nrow(covariates), 0L))
  parts <- lapply(names(covariates), function(name) {
    v <- covariates[[name]]
    if (anyNA(v) || (is.numeric(v) && any(!is.finite(v)))) {
      abort("the covariate `%s` has missing or infinite values; leave those rows out (`na.action`).", name,
            .arg = "covariates")
    }
    if (is.logical(v)) v <- as.numeric(v)
    if (is.numeric(v)) return(matrix(v, ncol = 1L, dimnames = list(NULL, name)))
    if (!is.factor(v) && !is.character(v)) {
      abort("the covariate `%s` must be numeric, logical, a factor or text, not %s.", name, describe(v),
            .arg = "covariates")
    }
    v <- droplevels(as.factor(v))
    if (nlevels(v) < 2L) abort("the covariate `%s` has one level only; leave it out.", name, .arg = "covariates")
    out <- outer(as.integer(v), seq_len(nlevels(v))[-1L], `==`) * 1
    colnames(out) <- paste0(name, levels(v)[-1L])
    out
  })
  columns <- do.call(cbind, parts)
  sweep(columns, 2L, colMeans(columns))
}

# Every combination's pairs against its components from the fitted model:
# per pair the combination and component cells, the difference of adjusted
# means, its standard error and t = difference / se; per combination T (the
# smallest t), and MAX and AVE, in the form observed_statistics() gives.
pooled_statistics <- function(fit, d) {
  grid <- as_grid(d)
  x <- rep(grid$combination, lengths(grid$components))
  y <- unlist(grid$components)
  pairs <- pooled_pairs(fit, x, y)
  difference <- pairs$difference
  se <- pairs$se
  t <- ifelse(se > 0, difference / se, ifelse(difference == 0, 0, sign(difference) * Inf))
  k <- rep(seq_along(grid$combination), lengths(grid$components))
  statistic <- stats::setNames(vapply(split(t, k), min, numeric(1)), grid$combination_names)
  ave <- mean(statistic)
  list(statistic = statistic, pairs = unname(split(t, k)), max = max(statistic), ave = if (is.nan(ave)) NaN else ave,
       grid = grid, table = data.frame(x = x, y = y, difference = difference, se = se, t = t))
}

# The differences of adjusted means of the combination cells `x` and the
# component cells `y` and their standard errors from the fitted model; a
# difference within rounding of 0 is 0 when the model has no residual
# spread (it would otherwise be an infinite t).
pooled_pairs <- function(fit, x, y) {
  at <- function(cell) match(cell, fit$fitted_cells)
  u <- fit$unscaled
  spread <- u[cbind(at(x), at(x))] + u[cbind(at(y), at(y))] - 2 * u[cbind(at(x), at(y))]
  difference <- fit$means[x] - fit$means[y]
  if (fit$sigma == 0) difference[abs(difference) <= fit$rounding] <- 0
  list(difference = difference, se = fit$sigma * sqrt(pmax(spread, 0)))
}
