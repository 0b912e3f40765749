# Prints what zsh's completion offers for a command line, one match a
# line, as a person pressing Tab after it would be offered: an interactive
# zsh without any start file on a pseudo-terminal (zpty), the completion
# system with the folder of qvl's completion first in fpath, and compadd
# wrapped to print each match it adds. The waits end on markers the shell
# prints, never after a time.
#
#   zsh -f zsh_complete.zsh COMPLETION_FOLDER 'qvl burn --medium DVD'
zmodload zsh/zpty || exit 2
export QVL_COMPLETION_FOLDER=$1
line=$2
zpty shell zsh -f -i
zpty -w shell "source ${(q)${0:A:h}}/zsh_complete_setup.zsh"
zpty -r shell ready '*@@READY@@*'
zpty -n -w shell "$line"$'\t'
zpty -r shell out '*@@END@@*'
# The matches stand between markers, among the line editor's redrawing.
while [[ $out == *@@HIT@@*@@/@@* ]]; do
  out=${out#*@@HIT@@}
  print -r -- ${out%%@@/@@*}
  out=${out#*@@/@@}
done
zpty -d shell
