library(testthat)
library(vantril)

test_check("vantril")
