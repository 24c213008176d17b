# demo: shared registry: two stand-in suite programs register in the segment and exchange a message
set -euo pipefail
standin=$build/testbin/share_registrant.exe   # loads Sablink.dll from build/bin
# 1000 answers the first message it gets with code + 1 and ends; 1001 posts code 7 to
# 1000 as soon as 1000 is alive, waits for the answer and ends. Both end through their
# last Release, which removes their registrations.
wine "$standin" --id 1000 --event sablink_demo_1000 --reply --quit-after 1 --for 20000 \
  --verbose &
first=$!
wine "$standin" --id 1001 --event sablink_demo_1001 --send 1000:7 --quit-after 1 --for 20000 \
  --verbose
wait "$first"
echo "both programs ended with exit code 0"
