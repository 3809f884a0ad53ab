#!/bin/sh
# artkit frompng --quantize beside pngquant --posterize 2 (its palette rounded down to the 6-bit
# grid), on the same 320 x 200 cuts of each picture: PSNR over opaque pixels without dithering,
# and blurred PSNR (Gaussian, sigma 1.5) and SSIM with each one's default dithering.
#   bench/quantize_compare.sh BUILD_DIR QUANTIZE_QUALITY PICTURE.png...
set -eu
build=$1
quality=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
row='%-28s %9s %9s %9s %9s %9s %9s\n'
# shellcheck disable=SC2059 # the one format of every row
printf "$row" picture ours-plain pq-nofs ours-fs-bl pq-fs-bl ours-ssim pq-ssim
for picture in "$@"; do
  name=$(basename "$picture" .png)
  "$quality" --crop "$picture" "$work/cut.png"
  "$build/src/artkit/artkit" frompng "$work/cut.png" "$work/plain.art" --quantize --dither none
  "$build/src/artkit/artkit" frompng "$work/cut.png" "$work/fs.art" --quantize
  "$build/src/artkit/artkit" topng "$work/plain.art" "$work/plain.png" --rgba
  "$build/src/artkit/artkit" topng "$work/fs.art" "$work/fs.png" --rgba
  pngquant --force --posterize 2 --nofs 256 --output "$work/pq-nofs.png" "$work/cut.png" || cp "$work/cut.png" "$work/pq-nofs.png"
  pngquant --force --posterize 2 256 --output "$work/pq-fs.png" "$work/cut.png" || cp "$work/cut.png" "$work/pq-fs.png"
  ours_plain=$("$quality" --compare "$work/cut.png" "$work/plain.png" | cut -d' ' -f1)
  pq_plain=$("$quality" --compare "$work/cut.png" "$work/pq-nofs.png" | cut -d' ' -f1)
  read -r _ ours_fs ours_ssim <<EOF
$("$quality" --compare "$work/cut.png" "$work/fs.png")
EOF
  read -r _ pq_fs pq_ssim <<EOF
$("$quality" --compare "$work/cut.png" "$work/pq-fs.png")
EOF
  # shellcheck disable=SC2059
  printf "$row" "$name" "$ours_plain" "$pq_plain" "$ours_fs" "$pq_fs" "$ours_ssim" "$pq_ssim" | tee -a "$work/rows"
done
awk '{ for (i = 2; i <= 7; ++i) sum[i] += $i }
     END { if (NR) printf "%-28s %9.2f %9.2f %9.2f %9.2f %9.5f %9.5f\n", "mean",
             sum[2] / NR, sum[3] / NR, sum[4] / NR, sum[5] / NR, sum[6] / NR, sum[7] / NR }' "$work/rows"
