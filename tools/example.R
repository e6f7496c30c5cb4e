# Plans a small trial with the compiled simulations: installs what is missing
# and the package, simulates the critical value of the maximum test for the
# example 3 x 3 binary design and the rejection proportions of the maximum
# test with it for the example alternative design, then does the same for
# the example continuous data set.
source(file.path("tools", "setup.R"))
install_missing("Rcpp")
install_vantril(".")

design <- vantril::design3x3
alternative <- vantril::alternative3x3
scores <- vantril::scores3x3
runs <- 10000L

# Full layout: every cell of the grid, the second factor fastest.
full_layout <- function(m) as.vector(t(m))
combination_matrix <- function(m, value) matrix(value, nrow(m) - 1L, ncol(m) - 1L)
show_counts <- function(result) {
  a <- nrow(design$n) - 1L
  b <- ncol(design$n) - 1L
  proportion <- matrix(result$count / result$nsim, a, b, byrow = TRUE,
                       dimnames = list(A = seq_len(a), B = seq_len(b)))
  print(round(proportion, 3))
  cat(sprintf("nsim: %d\n", result$nsim))
}

# The C library's generator, seeded once, makes the null distributions
# reproducible; the maximum tests seed it from the clock themselves.
invisible(.Call("vantril_srand", 20261222, PACKAGE = "vantril"))

cat("Binary outcomes: 3 x 3 design, 30 patients per cell\n")
par2 <- c(runs, nrow(design$n) - 1L, ncol(design$n) - 1L)
null <- .Call("kritbinomial2", full_layout(design$prob), full_layout(design$n), par2,
              PACKAGE = "vantril")
critical <- unname(stats::quantile(null$maxi, 0.95))
cat(sprintf("critical value of the maximum test (95%% quantile of maxi): %.4f (%d runs)\n",
            critical, length(null$maxi)))

kappa <- combination_matrix(design$prob, critical)
counts <- .Call("binomial2", alternative$n, alternative$prob, kappa, par2, 0.01,
                PACKAGE = "vantril")
cat("rejection proportion of the maximum test per combination, alternative design:\n")
show_counts(counts)

cat("\nContinuous outcomes: 3 x 3 data set, 12 patients per cell\n")
cells <- split(scores$score, list(B = scores$B, A = scores$A))
values <- unlist(lapply(cells, function(v) v - mean(v)), use.names = FALSE)
sizes <- matrix(lengths(cells), 3, 3, byrow = TRUE)
null <- .Call("kritstudent2", values, full_layout(sizes), par2, PACKAGE = "vantril")
critical <- unname(stats::quantile(null$maxi, 0.95, na.rm = TRUE))
cat(sprintf("critical value of the maximum test (95%% quantile of maxi): %.4f (%d runs)\n",
            critical, length(null$maxi)))

observed <- unlist(cells, use.names = FALSE)
kappa <- combination_matrix(sizes, critical)
counts <- .Call("student2", observed, sizes, kappa, par2, 0.01, PACKAGE = "vantril")
cat("rejection proportion of the maximum test per combination:\n")
show_counts(counts)
