# Sourced by the scripts that need an X display: start_xvfb starts one Xvfb on a free
# display, exports DISPLAY, and stops the server when the calling script exits.
#
# -noreset: by default the server resets whenever its last client leaves, and a client
# that connects during the reset is turned away ("cannot open the display"). Parallel
# test programs come and go all the time, so without it a web test now and then fails
# to start.

start_xvfb() {
  local fifo_dir
  fifo_dir=$(mktemp -d)
  mkfifo "$fifo_dir/display"
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1280x1024x24 \
    3>"$fifo_dir/display" 2>/dev/null &
  XVFB_PID=$!
  trap 'kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true' EXIT
  local display=""
  read -r -t 30 display <"$fifo_dir/display" || true
  rm -rf "$fifo_dir"
  if [[ -z $display ]]; then
    echo "xvfb: Xvfb did not report a display" >&2
    return 1
  fi
  export DISPLAY=":$display"
}
