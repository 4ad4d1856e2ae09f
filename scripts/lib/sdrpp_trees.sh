# Where SDR++ source trees are looked for when no variable names one (sourced, not run; from
# the top of the repository): ../shared/sdrpp beside this checkout, then beside the checkout
# this clone was made from (a CI clone elsewhere on the same machine).
#   sdrpp_tree_bases  prints each candidate folder holding upstream/ and community/

sdrpp_tree_bases() {
  echo ../shared/sdrpp
  local origin
  origin=$(git config --get remote.origin.url 2> /dev/null || true)
  if [ -n "$origin" ] && [ -d "$origin" ]; then echo "$origin/../shared/sdrpp"; fi
}
