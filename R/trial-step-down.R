# Per-combination power as the analysis decides: in every simulated trial,
# which combinations the step-down (closed testing) or single-step MAX
# procedure declares better than all their components, with the critical
# values of the subsets of combinations computed once per design.

# The critical value of the MAX statistic over a subset of the combinations
# (indices in combination order) of one design with `k` combinations at
# level `alpha`, from its calibration `lf`, cached by subset. The whole set
# takes `full`, the MAX critical value of the single-step decisions.
subset_critical_function <- function(lf, alpha, full, k) {
  cache <- new.env(parent = emptyenv())
  compute <- function(subset) lf_critical(lf, combination_test(), alpha, subset)$value
  function(subset) {
    if (length(subset) == k) return(full)
    key <- paste(sort(subset), collapse = ",")
    if (is.null(value <- cache[[key]])) {
      value <- compute(subset)
      assign(key, value, envir = cache)
    }
    value
  }
}

# Which combinations the step-down procedure declares superior in each run
# of `statistic` (one row per run, one column per combination): order the
# T of a run from the largest, x_1, ..., x_N; x_j is declared while every
# T_{x_i}, i <= j, is above the critical value of {x_i, ..., x_N}. A NaN T is
# ranked last and declares nothing. `critical_of` gives the critical value
# of a subset (all combinations: the MAX critical value).
step_down_decisions <- function(statistic, critical_of) {
  runs <- nrow(statistic)
  k <- ncol(statistic)
  declared <- matrix(FALSE, runs, k, dimnames = dimnames(statistic))
  if (!runs) return(declared)
  ranked <- if (k == 1L) matrix(1L, runs, 1L) else t(apply(statistic, 1L, order, decreasing = TRUE, na.last = TRUE))
  alive <- rep(TRUE, runs)
  for (j in seq_len(k)) {
    if (!any(alive)) break
    rest <- ranked[alive, j:k, drop = FALSE]
    # Each run's subset {x_j, ..., x_N} as a bit mask of the combinations.
    mask <- positions_mask(rest)
    masks <- unique(mask)
    values <- vapply(masks, function(m) critical_of(which(bit_set(m, k))), numeric(1))
    t <- statistic[cbind(which(alive), rest[, 1L])]
    step <- rejects_each(t, values[match(mask, masks)])
    declared[cbind(which(alive)[step], rest[step, 1L])] <- TRUE
    alive[alive] <- step
  }
  declared
}

# rejects() with one critical value per statistic.
rejects_each <- function(statistic, critical) {
  ifelse(is.na(critical), !is.na(statistic), !is.na(statistic) & statistic > critical)
}

# Per combination, the proportion of runs in which it is declared superior
# and its standard error. Single-step: T_x above the MAX critical value, with
# the error of a simulated critical value (rejection_se()). Step-down: the
# binomial error of the decisions, plus, for simulated critical values, the
# part the single-step decision of the same combination takes from the
# error of the MAX critical value (the subsets' values err alike; an
# approximation).
combination_power <- function(statistic, critical, law, adjust, critical_of, critical_se = 0) {
  single <- apply(statistic, 2L, function(values) {
    p <- mean(rejects(values, critical))
    c(p, rejection_se(values, critical, law, p, critical_se))
  })
  if (adjust == "single-step") return(list(p = single[1L, ], se = single[2L, ]))
  p <- colMeans(step_down_decisions(statistic, critical_of))
  runs <- nrow(statistic)
  from_critical <- pmax(single[2L, ]^2 - single[1L, ] * (1 - single[1L, ]) / runs, 0)
  list(p = p, se = sqrt(p * (1 - p) / runs + from_critical))
}
