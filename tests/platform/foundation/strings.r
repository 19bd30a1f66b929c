# The string list of the test bundle.
resource 'STR#' 31000 "Probe"
  string "from the probe bundle"
  string "caf\x8E"
