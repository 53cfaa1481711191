# shellcheck shell=bash
# Sourced: step timers. steps_begin LABEL WIDTH, then step NAME before each step
# ("[LABEL  N s] NAME") and steps_end LINE (the steps' times); stage_done NAME for stages.
steps_begin() { # label, width of the seconds in a step's line
  steps_label=$1
  steps_width=$2
  steps_start=$SECONDS
  step_name=
  step_start=0
  step_times=()
}
step() {
  end_step
  step_name=$1
  step_start=$SECONDS
  printf '[%s %*d s] %s\n' "$steps_label" "$steps_width" $((SECONDS - steps_start)) "$step_name"
}
end_step() {
  if [ -n "$step_name" ]; then
    step_times+=("$(printf '%*d s  %s' $((steps_width + 1)) $((SECONDS - step_start)) "$step_name")")
  fi
  step_name=
}
steps_end() { # the closing line's text, e.g. "færdig"
  end_step
  printf '[%s %*d s] %s\n' "$steps_label" "$steps_width" $((SECONDS - steps_start)) "$1"
  local t
  for t in "${step_times[@]}"; do echo "  $t"; done
}

# Stages timed one after another from the sourcing on: stage_done NAME ends one
# (its seconds in stage_seconds) and keeps its line for stages_print.
stage_times=()
stage_start=$SECONDS
stage_done() {
  stage_seconds=$((SECONDS - stage_start))
  stage_times+=("$(printf '%-28s %5d s' "$1" "$stage_seconds")")
  stage_start=$SECONDS
}
stages_print() { printf '%s\n' "${stage_times[@]}"; }
