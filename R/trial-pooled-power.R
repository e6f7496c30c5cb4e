# Planned power of the pooled-variance analysis (trial_power(variance =
# "pooled")): normal trials simulated from their cell means and the pooled
# residual variance, tested at the exact least-favourable values of their
# sizes.

# The settings of a pooled plan: `r_squared`, the proportion of the
# response's variance the covariates explain, and `covariates`, the model
# columns they take (the residual degrees of freedom they cost).
check_pooled_plan <- function(variance, r_squared, covariates) {
  variance <- check_choice(variance, planning_variances, "variance")
  pooled <- variance == "pooled"
  if (!is.numeric(r_squared) || length(r_squared) != 1L || is.na(r_squared) || r_squared < 0 || r_squared >= 1) {
    abort("`r_squared` must be one number in [0, 1), the proportion of variance the covariates explain; it is %s.",
          describe(r_squared), .arg = "r_squared")
  }
  if (!is.numeric(covariates) || length(covariates) != 1L || is.na(covariates) || covariates < 0 ||
      covariates != round(covariates)) {
    abort("`covariates` must be a whole number of model columns, 0 or more; it is %s.", describe(covariates),
          .arg = "covariates")
  }
  if (!pooled && (r_squared != 0 || covariates != 0)) {
    abort("`r_squared` and `covariates` describe the covariates of the pooled analysis; give variance = \"pooled\".",
          .arg = if (r_squared != 0) "r_squared" else "covariates")
  }
  if (r_squared > 0 && covariates == 0) {
    abort("`r_squared` is %s, but `covariates` is 0: covariates that explain variance take model columns.",
          format(r_squared), .arg = "covariates")
  }
  list(pooled = pooled, r_squared = r_squared, covariates = as.integer(covariates))
}

# The power of every design of the list analysed with the pooled statistic,
# in the form simulated_power() gives.
pooled_simulated_power <- function(designs, nsim, alpha, adjust, plan) {
  ids <- trial_test_ids()
  each <- lapply(designs, function(design) {
    lf <- pooled_design_null(design, plan)
    runs <- pooled_runs(design, plan, nsim, lf$df)
    crit <- vapply(ids, function(id) lf_critical(lf, id, alpha)$value, numeric(1))
    tests <- vapply(ids, function(id) {
      p <- mean(rejects(runs[[id]], crit[[id]]))
      c(p, sqrt(p * (1 - p) / nsim))
    }, numeric(2))
    by <- combination_test()
    critical_of <- if (adjust == "step-down") {
      subset_critical_function(lf, alpha, crit[[by]], ncol(runs$statistic))
    }
    list(tests = tests, crit = crit, combination = combination_power(runs$statistic, crit[[by]], NULL, adjust, critical_of))
  })
  crit <- do.call(rbind, lapply(each, `[[`, "crit"))
  combination <- do.call(rbind, lapply(each, function(e) e$combination$p))
  se_combination <- do.call(rbind, lapply(each, function(e) e$combination$se))
  names <- size_grid(designs[[1L]]$n)$combination_names
  dimnames(combination) <- dimnames(se_combination) <- list(NULL, names)
  c(stats::setNames(lapply(ids, function(id) vapply(each, function(e) e$tests[1L, id], numeric(1))), ids),
    list(combination = combination),
    stats::setNames(lapply(ids, function(id) vapply(each, function(e) e$tests[2L, id], numeric(1))), paste0("se_", ids)),
    list(se_combination = se_combination, critical = crit, critical_error = FALSE, adjust = adjust,
         calibration_label = null_label("least-favourable", size_grid(designs[[1L]]$n), variance = "pooled")))
}

# The exact least-favourable null of a pooled analysis of the design's
# sizes: the cells' means independent with variances 1 / n, on the residual
# degrees of freedom the cells and covariates leave. With covariates this
# takes the adjusted means as independent, which their shared slopes make
# true only up to terms of the order of (covariate columns) / (patients)
# under randomisation.
pooled_design_null <- function(design, plan) {
  n <- design$n
  cells <- which(n > 0)
  df <- sum(n[cells]) - length(cells) - plan$covariates
  if (df < 1L) {
    abort("the design's %d patients leave no residual degrees of freedom for %d cell means and %d covariate columns.",
          sum(n[cells]), length(cells), plan$covariates, .arg = "n")
  }
  fit <- list(fitted_cells = cells, unscaled = diag(1 / n[cells], length(cells)), df = df, columns = character(0))
  pooled_least_favourable(fit, size_grid(n))
}

# `nsim` trials of a normal design analysed with the pooled statistic: per
# cell the mean ~ N(mu, sd_r^2 / n) and the residual sum of squares, with
# sd_r = sd sqrt(1 - r_squared) the standard deviation the covariates
# leave; per trial the residual variance on `df` degrees of freedom.
# list(statistic (one column per combination), max, ave).
pooled_runs <- function(design, plan, nsim, df) {
  if (!identical(design$outcome, "normal")) {
    abort("the pooled analysis is planned for normal designs; this design is %s.", design$outcome, .arg = "design")
  }
  n <- design$n
  cells <- which(n > 0)
  sd <- design$sd * sqrt(1 - plan$r_squared)
  if (plan$covariates > 0L && diff(range(sd[cells])) > 1e-12 * max(sd[cells])) {
    abort("a pooled plan with covariates needs one standard deviation in every cell.", .arg = "design")
  }
  means <- vapply(cells, function(k) stats::rnorm(nsim, design$mean[k], sd[k] / sqrt(n[k])), numeric(nsim))
  means <- matrix(means, nsim)
  residual <- if (plan$covariates > 0L) sd[cells[1L]]^2 * stats::rchisq(nsim, df) else
    rowSums(matrix(vapply(cells, function(k) sd[k]^2 * stats::rchisq(nsim, n[k] - 1L), numeric(nsim)), nsim))
  s <- sqrt(residual / df)
  grid <- size_grid(n)
  at <- function(cell) match(cell, cells)
  statistic <- vapply(seq_along(grid$combination), function(j) {
    x <- grid$combination[j]
    do.call(pmin, lapply(grid$components[[j]], function(y) {
      (means[, at(x)] - means[, at(y)]) / (s * sqrt(1 / n[x] + 1 / n[y]))
    }))
  }, numeric(nsim))
  statistic <- matrix(statistic, nsim, dimnames = list(NULL, grid$combination_names))
  list(statistic = statistic, max = apply(statistic, 1L, max), ave = rowMeans(statistic))
}

# What a print of a pooled plan says (nothing for other plans).
pooled_plan_lines <- function(plan) {
  if (is.null(plan)) return(NULL)
  c(sprintf("Pooled analysis (one residual variance%s): exact least-favourable critical values of these sizes.",
            if (plan$covariates > 0L) {
              sprintf("; covariates in %d model column%s explaining %s of the variance", plan$covariates,
                      if (plan$covariates > 1L) "s" else "", format(plan$r_squared))
            } else ""),
    if (plan$covariates > 0L) "Adjusted means taken as independent (their shared slopes ignored, of order covariates / patients).")
}
