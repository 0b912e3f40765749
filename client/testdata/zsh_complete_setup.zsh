# Sourced by the shell that zsh_complete.zsh drives: no prompt, the
# completion system without a dump file, Tab completing, each match
# printed between markers and the shell ended once the completion is over.
PS1= PROMPT= RPROMPT=
fpath=($QVL_COMPLETION_FOLDER $fpath)
autoload -Uz compinit
compinit -u -D
zstyle ':completion:*' insert-tab false
zstyle ':completion:*' list-grouped false
bindkey '^I' complete-word
qvl_completed() { print -r -- "@@END@@"; exit }
comppostfuncs=(qvl_completed)
compadd() {
  # A call that only asks for the matches adds none.
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a hits
  builtin compadd -A hits "$@"
  local h
  for h in $hits; do print -r -- "@@HIT@@$h@@/@@"; done
  builtin compadd "$@"
}
print -r -- "@@READY@@"
