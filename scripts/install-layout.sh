#!/usr/bin/env bash
# Lays out an agent installation directory for the sensor programs:
#
#   <installation dir>/Tools/Vantro/            Sarvik, Pellrin, yara, bootstrap_template.sh and
#                                               libsarvik_databases.so (the database readers
#                                               Sarvik loads from beside itself)
#   <installation dir>/Tools/Vantro/tmp/        temporary files and run logs
#   <installation dir>/Tools/Vantro/cache/      results cache
#   <installation dir>/Tools/Vantro/actions/    one directory per action
#   <installation dir>/Tools/Vantro/Jobs/{Pending,Complete,Prestaged}/
#
# Everything in Tools/Vantro is the owner's only (directories and programs
# 0700, other files 0600): the queue, the caches and the scripts run from them must not be
# readable or writable by other users. Running it again on an installed tree
# replaces the programs and puts the modes right; stored files are kept.
#
# The bootstrap template of background jobs is the sample one the build puts
# beside the programs.
#
# Usage: install-layout.sh <installation dir> <directory holding the built programs>
set -euo pipefail

if [ "$#" -ne 2 ]; then
  echo "Usage: $0 <installation dir> <directory holding the built programs>" >&2
  exit 2
fi
install_dir=$1
bin_dir=$2
programs=(Sarvik Pellrin yara libsarvik_databases.so)
files=(bootstrap_template.sh)

for program in "${programs[@]}"; do
  if [ ! -f "$bin_dir/$program" ] || [ ! -x "$bin_dir/$program" ]; then
    echo "Missing program: $bin_dir/$program" >&2
    exit 1
  fi
done
for file in "${files[@]}"; do
  if [ ! -f "$bin_dir/$file" ]; then
    echo "Missing file: $bin_dir/$file" >&2
    exit 1
  fi
done

umask 077
tools="$install_dir/Tools/Vantro"
# Tools is the agent's own directory, shared with its other modules: made when
# missing, its mode left as the agent set it.
mkdir -p "$install_dir/Tools"
directories=(
  "$tools"
  "$tools/tmp"
  "$tools/cache"
  "$tools/actions"
  "$tools/Jobs"
  "$tools/Jobs/Pending"
  "$tools/Jobs/Complete"
  "$tools/Jobs/Prestaged"
)
for directory in "${directories[@]}"; do
  mkdir -p "$directory"
  chmod 0700 "$directory"
done

for program in "${programs[@]}"; do
  # Copied aside and renamed, so a run that starts meanwhile never sees half a program.
  cp "$bin_dir/$program" "$tools/.$program.new"
  chmod 0700 "$tools/.$program.new"
  mv -f "$tools/.$program.new" "$tools/$program"
done
for file in "${files[@]}"; do
  cp "$bin_dir/$file" "$tools/.$file.new"
  chmod 0600 "$tools/.$file.new"
  mv -f "$tools/.$file.new" "$tools/$file"
done
