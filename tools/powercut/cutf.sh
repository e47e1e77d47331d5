#!/bin/bash
# cutf.sh N DEADLINE_EPOCH : power cuts while the project's save creates tzSET.DAT in fresh folders R1..R1500
cd "${KIT:-.}"; N=$1; DEADLINE=${2:-0}; export INITRD=initrd-fresh.gz
# The folders are made once on the host: making them in the VM takes most of a minute.
if [ ! -f fresh-template.img ]; then
  truncate -s 64M fresh-template.img; mkfs.vfat -F 32 fresh-template.img >/dev/null
  mmd -i fresh-template.img $(seq -f '::R%g' 1 1500)
fi
for i in $(seq 1 $N); do
  [ "$DEADLINE" != 0 ] && [ $(date +%s) -ge $DEADLINE ] && break
  cp fresh-template.img fat.img
  : > run.log; timeout -s KILL 90 ./boot.sh 7 run.log & QP=$!
  for t in $(seq 1 6000); do grep -q -a -E "^PREP|MOUNTFAIL|SAVEREXIT" run.log && break; sleep 0.01; done
  if (( RANDOM % 2 )); then d=0.0$((RANDOM%6))$((RANDOM%10)); else d=$((RANDOM%3)).$((RANDOM%10))$((RANDOM%10)); fi
  sleep $d; QEMUPID=$(cat /proc/$QP/task/$QP/children 2>/dev/null); [ -n "$QEMUPID" ] && kill -9 $QEMUPID; wait $QP 2>/dev/null
  n=$(grep -a -E "^C[0-9]+ " run.log | tail -1 | sed -n 's/^C\([0-9]*\) .*/\1/p'); [ -z "$n" ] && n=0
  done_=$(grep -c -a ALLDONE run.log)
  rm -rf out; mkdir out; mcopy -s -n -i fat.img ::/ out/ 2>/dev/null
  res=$(python3 checkf.py out/ $n)
  fs=$(fsck.fat -n fat.img 2>&1 | grep -v -E "^fsck.fat|differences between boot|mostly harmless|65:01/00|Not automatically|Dirty bit|removing dirty|Leaving filesystem|files, |Free cluster summary|Auto-correcting|^ *$" | tr '\n' ' ' | cut -c1-200)
  echo "mode=F cut=$i delay=$d last_reported=$n alldone=$done_ $res fsck=${fs:-clean}"
  case "$res" in verdict=OK*) [ -z "$fs" ] || { cp fat.img bad-$i.img; cp run.log bad-$i.log; };; *) cp fat.img bad-$i.img; cp run.log bad-$i.log;; esac
done
