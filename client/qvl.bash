# bash completion for qvl: its commands, the options of each, and the
# values that options and arguments take (media names, blank modes, the
# verbs of projects and config, the settings' names), files for paths.
# Options may stand before the command or among its arguments, as qvl
# takes them.

_qvl() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local global="--server --tls --cacert --pin --user --password-file --password-stdin --json --quiet
    -q --verbose -v --cancel-wait --help -h"
  local commands="burn image blank copy audit status sessions projects ping config help"
  local media="CD-R CD-RW DVD-R DVD-RW DVD+R DVD+RW BD-R BD-RE"
  local filesystem="--volume --joliet --no-joliet --rock-ridge --no-rock-ridge --hfs --no-hfs
    --session"
  local disc="--medium --speed --dummy"
  local copies="--copies --verify --blank-first"

  # The options whose value is the next word.
  case $prev in
    --medium)
      COMPREPLY=($(compgen -W "$media" -- "$cur"))
      return
      ;;
    --password-file | --cacert | --output | -o)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --server | --pin | --user | --cancel-wait | --speed | --copies | --volume | --key | \
      --accept-key | --session | --writer | --count | -c | --disc-size)
      COMPREPLY=()
      return
      ;;
  esac

  # The command and the words after it (options and their values left out).
  local i word command="" operands=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    case $word in
      --server | --cacert | --pin | --user | --password-file | --cancel-wait | --medium | --speed | \
        --copies | --volume | --key | --accept-key | --session | --writer | --count | -c | --output | \
        -o | --disc-size)
        ((i++))
        ;;
      -*) ;;
      *)
        if [[ -z $command ]]; then
          command=$word
        else
          operands+=("$word")
        fi
        ;;
    esac
  done

  local options words=""
  case $command in
    "")
      options=$global
      words=$commands
      ;;
    burn)
      options="$global --multi --key --accept-key --offline --dao --data --manifest --span --plan
        --resume --disc-size $filesystem $disc $copies"
      ;;
    image) options="$global --output -o $filesystem" ;;
    blank)
      options="$global $disc"
      ((${#operands[@]} == 0)) && words="fast all session"
      ;;
    copy) options="$global $disc $copies" ;;
    audit) options="$global --writer --medium --set" ;;
    ping) options="$global --count -c" ;;
    status | sessions) options=$global ;;
    projects)
      options=$global
      if ((${#operands[@]} == 0)); then
        words="list save load"
      elif [[ ${operands[0]} == save && ${#operands[@]} -ge 2 ]]; then
        words=-files
      fi
      ;;
    config)
      options=$global
      if ((${#operands[@]} == 0)); then
        words="get set unset list"
      elif ((${#operands[@]} == 1)) && [[ ${operands[0]} != list ]]; then
        words="server user password-file"
      elif [[ ${operands[0]} == set && ${operands[1]} == password-file && ${#operands[@]} -eq 2 ]]
      then
        words=-files
      fi
      ;;
    help) ((${#operands[@]} == 0)) && words=$commands ;;
    *) options=$global ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ $words == -files ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ -n $words ]]; then
    COMPREPLY=($(compgen -W "$words" -- "$cur"))
  elif [[ $command == burn || $command == image ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
  else
    COMPREPLY=()
  fi
}

complete -o filenames -F _qvl qvl
