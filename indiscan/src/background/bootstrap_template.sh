#!/usr/bin/env bash
# Sample bootstrap template for background evaluations; an installation may
# supply its own. Sarvik fills in the question's texts and queues the filled
# script as a job. The job runner starts it with bash, in the installation
# directory, with the document type as its one argument; what it prints is
# stored as the job's result and becomes the answer to later runs of the
# same question.
#
# The texts arrive percent-encoded (Sarvik queues no other), so the quoted
# assignments below take them literally.
set -u
document_type=$1
input='||input||'
features='||features||'

work_file=$(mktemp ./Tools/Vantro/tmp/background-work-XXXXXXXX.xml) || exit 1
if ! printf '<?xml version="1.0" encoding="utf-8"?>\n<work><document_type>%s</document_type><input>%s</input><features>%s</features></work>\n' \
    "$document_type" "$input" "$features" >"$work_file"; then
  rm -f "$work_file"
  exit 1
fi
# Sarvik removes the work file when it is done with it.
exec ./Tools/Vantro/Sarvik sensor --background --work-file "$work_file"
