# Sourced: cp936_env BUILD gives the programs started after it the Chinese ANSI code page
# 936, as on the suite's machines. Wine takes the code page from LC_ALL, but converts file
# names through that locale, so the locale must exist: when the system lacks it, it is
# generated once into BUILD/locale and found there through LOCPATH.
cp936_env() {
  local build=$1
  if ! locale -a 2>/dev/null | grep -qiE '^zh_CN\.utf-?8$'; then
    export LOCPATH=$build/locale
    if [[ ! -f $LOCPATH/zh_CN.UTF-8/LC_CTYPE ]]; then
      mkdir -p "$LOCPATH"
      localedef -i zh_CN -f UTF-8 "$LOCPATH/zh_CN.UTF-8" ||
        { echo "cp936: localedef could not make zh_CN.UTF-8 (package locales)" >&2; return 1; }
    fi
  fi
  # The shell itself cannot take a locale under LOCPATH; only its children need it.
  { export LC_ALL=zh_CN.UTF-8; } 2>/dev/null
}
