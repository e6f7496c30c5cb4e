# Builds the example designs and data sets in data/. Run from the package
# root: Rscript data-raw/make-data.R

levels_a <- c("A0", "A1", "A2")
levels_b <- c("B0", "B1", "B2")
grid <- function(x) matrix(x, 3, 3, byrow = TRUE, dimnames = list(A = 0:2, B = 0:2))

# A 3 x 3 binary trial (two factors with two non-zero levels each) under the
# null: every combination responds as its better component.
design3x3 <- list(
  prob = grid(c(0.20, 0.30, 0.35,
                0.30, 0.30, 0.35,
                0.40, 0.40, 0.40)),
  n = grid(rep(30L, 9))
)

# The same trial under an alternative: the combinations add 15 to 20
# percentage points to their better component.
alternative3x3 <- list(
  prob = grid(c(0.20, 0.30, 0.35,
                0.30, 0.45, 0.55,
                0.40, 0.55, 0.60)),
  n = grid(rep(30L, 9))
)

# Continuous outcomes of a 3 x 3 trial: 12 patients per cell, change from
# baseline in a symptom score (higher is better).
set.seed(20261222)
effect2 <- grid(c(0.0, 1.0, 1.5,
                  1.2, 2.8, 3.4,
                  1.8, 3.3, 4.2))
cells2 <- expand.grid(B = 0:2, A = 0:2)[, c("A", "B")]
scores3x3 <- do.call(rbind, lapply(seq_len(nrow(cells2)), function(q) {
  a <- cells2$A[q]; b <- cells2$B[q]
  data.frame(A = a, B = b, score = round(effect2[a + 1, b + 1] + stats::rnorm(12, sd = 2), 1))
}))

# Continuous outcomes of a 2 x 2 x 2 trial (three factors, each given or not):
# 10 patients per cell.
effect3 <- function(a, b, c) 0.8 * a + 1.0 * b + 0.6 * c + 0.9 * (a + b + c >= 2)
cells3 <- expand.grid(C = 0:1, B = 0:1, A = 0:1)[, c("A", "B", "C")]
trial2x2x2 <- do.call(rbind, lapply(seq_len(nrow(cells3)), function(q) {
  a <- cells3$A[q]; b <- cells3$B[q]; c <- cells3$C[q]
  data.frame(A = a, B = b, C = c, response = round(effect3(a, b, c) + stats::rnorm(10, sd = 1.5), 1))
}))

# A finished 3 x 3 trial with a binary outcome: 30 patients per cell, one row
# per patient, responses drawn under alternative3x3 (a seed under which the
# analysis declares some combinations superior and not others).
set.seed(20261224)
trial3x3 <- do.call(rbind, lapply(seq_len(nrow(cells2)), function(q) {
  a <- cells2$A[q]; b <- cells2$B[q]
  data.frame(A = a, B = b, response = stats::rbinom(30, 1, alternative3x3$prob[a + 1, b + 1]))
}))
rownames(trial3x3) <- NULL

save(design3x3, file = "data/design3x3.rda", compress = "xz", version = 2)
save(alternative3x3, file = "data/alternative3x3.rda", compress = "xz", version = 2)
save(scores3x3, file = "data/scores3x3.rda", compress = "xz", version = 2)
save(trial2x2x2, file = "data/trial2x2x2.rda", compress = "xz", version = 2)
save(trial3x3, file = "data/trial3x3.rda", compress = "xz", version = 2)
