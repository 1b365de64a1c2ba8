#!/usr/bin/env bash
# Keeps the libraries layered: a library may include headers of its own folder and of the
# libraries below it, never of one above it. Every build runs it (the check_layers target);
# it also runs alone.
#
#   platform/base
#   platform/net, codec
#   platform/ui (the web view takes URL requests), platform/device (which may show screens)
#   http, oauth, core
#   ads/slot (the interface between the ad slot and a network)
#   ads (each client its own library: ads/tally and the networks of ads/slot/ad_networks.def),
#   social
#   screens
#   webapp
#   app (nothing includes it)
set -euo pipefail
cd "$(dirname "$0")/.."

grep -rHo --include='*.h' --include='*.cpp' '^#include "[a-z_]*/[^"]*"' src |
  awk -F: '
    BEGIN {
      below["platform/base"] = ""
      below["platform/net"] = "platform/base"
      below["platform/ui"] = "platform/base platform/net"
      below["platform/device"] = "platform/base platform/net platform/ui"
      below["codec"] = "platform/base"
      split("http oauth core", tier3, " ")
      for (i in tier3) below[tier3[i]] = "platform codec"
      below["ads/slot"] = "platform codec http oauth core"
      below["social"] = "platform codec http oauth core"
      below["screens"] = "platform codec http oauth core ads social"
      below["webapp"] = "platform codec http oauth core ads social screens"
    }
    function library(path, parts) {
      split(path, parts, "/")
      return parts[1] == "platform" || parts[1] == "ads" ? parts[1] "/" parts[2] : parts[1]
    }
    {
      file = $1
      included = $2
      sub(/^#include "/, "", included)
      sub(/"$/, "", included)
      if (included ~ /^support\//) next
      from = library(substr(file, 5))
      to = library(included)
      # The ad and analytics clients never include one another; each network implements
      # the interface of the slot.
      if (from ~ /^ads\// && !(from in below)) below[from] = "platform codec http oauth core ads/slot"
      if (!(from in below)) { print file ": library " from " has no place in the layers" ; bad = 1; next }
      n = split(from " " below[from], allowed, " ")
      ok = 0
      for (i = 1; i <= n; i++)
        if (to == allowed[i] || index(to, allowed[i] "/") == 1) ok = 1
      if (!ok) { print file ": " from " must not include \"" included "\" (a library above or beside it)"; bad = 1 }
    }
    END { exit bad }
  ' >&2
