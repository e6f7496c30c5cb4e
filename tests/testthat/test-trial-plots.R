# Every plot of the trial results draws, also where nothing is finite, and
# without warnings.

test_that("the plots draw power curves, single sizes, sample sizes, analyses, histograms and critical values", {
  design <- binary_design(alternative3x3$prob, n = 30)
  set.seed(1)
  curve <- trial_power(design, n = c(20, 40), nsim = 300)
  single <- trial_power(design, nsim = 300)
  size <- trial_sample_size(design, nsim = 300, range = c(10, 80))
  short <- suppressWarnings(trial_sample_size(design, nsim = 300, range = c(5, 8)))
  analysis <- without_near_alpha(test_trial(trial3x3, nsim = 300))
  for_combination <- trial_sample_size(design, power = 0.3, combination = "2:2", nsim = 300, range = c(20, 60))
  trials <- simulate_trials(design, nsim = 300)
  # a combination at 1 and its components at 0: every MAX and AVE is +Inf
  infinite <- simulate_trials(binary_design(matrix(c(0, 0, 0, 1), 2), n = 5), nsim = 50)
  # one patient per cell at rate 0.5, Wald: the critical values are +Inf
  no_rejection <- critical_values(simulate_trials(binary_design(matrix(0.5, 2, 2), n = 1, statistic = "wald"), 200))
  infinite_analysis <- without_near_alpha(test_trial(successes = matrix(c(0, 0, 0, 5), 2), n = 5, nsim = 50))
  pdf(NULL)
  on.exit(dev.off())
  drawn <- list(
    quote(plot(curve)), quote(plot(curve, combinations = FALSE, target = 0.9)), quote(plot(single)),
    quote(plot(size)), quote(plot(short)), quote(plot(analysis)), quote(plot(infinite_analysis)),
    quote(plot(trials, critical = critical_values(design, nsim = 300))),
    quote(plot(infinite, critical = c(max = Inf, ave = NaN))), quote(plot(infinite)),
    quote(plot(confint(analysis))), quote(plot(confint(infinite_analysis), unadjusted = FALSE)),
    quote(plot(for_combination)), quote(plot(critical_values(design, nsim = 300))), quote(plot(no_rejection)))
  for (call in drawn) {
    expect_warning(shown <- eval(call), NA, label = deparse(call))
    expect_identical(shown, eval(call[[2]]), label = deparse(call))
  }
})
