#!/bin/sh
# Lists an archive too big for one machine as a Slurm job array: each task
# takes its slice of a file list and writes its JSON Lines to a file of its
# own; the shards concatenate into one result.
#
#   find /archive -type f > files.txt
#   sbatch --array=0-99 examples/slurm-list.sh files.txt results
#   cat results/*.jsonl > archive.jsonl        # once every task is done
#
# The array's size sets the number of slices (here 100); each task runs
# mimex with one job per core that Slurm gave it.
#SBATCH --job-name=mimex-list
#SBATCH --cpus-per-task=8
#SBATCH --output=mimex-list-%A_%a.log
set -eu

list=$1
results=$2
tasks=${SLURM_ARRAY_TASK_COUNT:?run this with sbatch --array}
task=${SLURM_ARRAY_TASK_ID:?run this with sbatch --array}
mkdir -p "$results"

# Lines task+1, task+1+tasks, task+1+2*tasks, ...: every name in exactly one
# slice, and slices of nearly the same size however the list is sorted.
out="$results/$(printf '%05d' "$task").jsonl"
awk -v tasks="$tasks" -v task="$task" '(NR - 1) % tasks == task' "$list" |
  mimex list --json -j "${SLURM_CPUS_PER_TASK:-1}" --files-from - > "$out.part" || status=$?
# Exit status 1 means some file was declined (it has its line all the same);
# anything else is a failure of the task, whose shard is then not kept.
case ${status:-0} in
  0|1) mv "$out.part" "$out" ;;
  *) rm -f "$out.part"; exit "$status" ;;
esac
