#!/usr/bin/env bash
# What TAB gives after each of xnl-host's words, with bash-completion's helpers loaded
# and without them: a case a line, the words typed and a word the answer must hold and
# one it must not.
#   tests/completion_test.sh HOST WORK_DIR
set -uo pipefail
host=$1 work=$2
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 2
touch cases.jsonl
"$host" --completion bash >script.bash || { echo "FAILED: --completion bash"; exit 1; }

# name | the words before the one completed (after xnl-host) | the word completed | holds | lacks
cases=(
  "a command's first value, a family|show||fund_company|2030"
  "a year after trading_day|show trading_day||2030|fund_company"
  "a year, an option's value passed over|show --store x.db trading_day||2030|fund_company"
  "a function number|call||125001|fund_company"
  "an item after the function number|call 125001||-|125001"
  "function numbers, again and again|describe 125001||145001|fund_company"
  "a log|log --log|c|customer|operation"
  "a file|run --store||cases.jsonl|fund_company"
  "a file to copy from|copy --from||cases.jsonl|fund_company"
  "a file to copy to|copy --from x.db --to||cases.jsonl|fund_company"
  "a command after help|help|sh|show|services"
)
failed=0
for loaded in with without; do
  for row in "${cases[@]}"; do
    IFS='|' read -r name before current holds lacks <<<"$row"
    got=$(bash --norc --noprofile -c '
      [ "$1" = with ] && [ -r /usr/share/bash-completion/bash_completion ] && source /usr/share/bash-completion/bash_completion
      source ./script.bash
      read -ra typed <<<"$3"
      COMP_WORDS=("$2" "${typed[@]}" "$4")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="${COMP_WORDS[*]}" COMP_POINT=${#COMP_LINE}
      _xnl_host 2>&1
      printf "%s\n" "${COMPREPLY[@]}"' _ "$loaded" "$host" "$before" "$current" 2>&1)
    words=" $(tr '\n' ' ' <<<"$got")"
    if [[ $holds != - && $words != *" $holds "* ]] || [[ $words == *" $lacks "* ]] ||
       [[ $got == *"command not found"* ]]; then
      failed=1
      echo "FAILED: $name ($loaded bash-completion): xnl-host $before $current<TAB> gave: $words"
    else
      echo "ok: $name ($loaded bash-completion)"
    fi
  done
done
exit "$failed"
