#!/usr/bin/env bash
# scripts/image-corpus.sh: remakes tests/image/corpus/, image files written by ImageMagick (its PNG coder is libpng)
# and libtiff's tiffcp, in the colour types, depths, compressions, origins and byte orders the readers take.
# Files that neither stb_image nor libtiff can read get ImageMagick's raw output beside them (.rgba, .f32).
# Needs imagemagick and libtiff-tools (scripts/setup.sh); the corpus is kept in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
IM=/usr/bin/convert-im6.q16     # the Debian binary itself, whatever else is on PATH
out=tests/image/corpus
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# 13 x 7 (odd rows, padded BMP rows), a fractal picture with a gradient alpha.
$IM -seed 3 -size 13x7 plasma:fractal \( -size 7x13 gradient: -rotate 90 \) -alpha off \
    -compose CopyOpacity -composite "$tmp/src.png"
rgba="$tmp/src.png"
rgb="$tmp/rgb.png"
$IM "$rgba" -alpha off "$rgb"

# PNG through libpng: every colour type, the bit depths of each, Adam7.
$IM "$rgb" -depth 8 png24:"$out/rgb8.png"
$IM "$rgba" png32:"$out/rgba8.png"
$IM "$rgb" png48:"$out/rgb16.png"
$IM "$rgba" png64:"$out/rgba16.png"
$IM "$rgb" -colors 40 png8:"$out/palette8.png"
$IM "$rgba" -channel A -threshold 50% +channel -colors 40 png8:"$out/palette8_trns.png"
$IM "$rgb" -colors 12 -define png:bit-depth=4 -define png:color-type=3 png:"$out/palette4.png"
for d in 1 2 4 8 16; do
  $IM "$rgb" -colorspace Gray -define png:color-type=0 -define png:bit-depth=$d png:"$out/grey$d.png"
done
$IM "$rgba" -colorspace Gray -define png:color-type=4 -define png:bit-depth=8 png:"$out/greyalpha8.png"
$IM "$rgba" -interlace PNG png32:"$out/rgba8_adam7.png"

# Targa: 24 and 32 bits, uncompressed and run-length, every origin.
# stb_image ignores the right-to-left bit, so those files are checked against ImageMagick's own reading of them.
for o in BottomLeft TopLeft BottomRight TopRight; do
  $IM "$rgb" -orient $o -compress None tga:"$out/rgb24_$o.tga"
  $IM "$rgba" -orient $o -compress RLE tga:"$out/rgba32_rle_$o.tga"
done
for o in BottomRight TopRight; do
  $IM "$out/rgb24_$o.tga" -auto-orient -depth 8 rgba:"$out/rgb24_$o.tga.rgba"
  $IM "$out/rgba32_rle_$o.tga" -auto-orient -depth 8 rgba:"$out/rgba32_rle_$o.tga.rgba"
done
$IM "$rgb" -compress RLE tga:"$out/rgb24_rle.tga"
$IM "$rgba" -compress None tga:"$out/rgba32.tga"

# BMP: 24 bits (version 3 and 5 headers), palettes of 1, 4 and 8 bits, 8-bit run-length.
$IM "$rgb" bmp3:"$out/rgb24.bmp"
$IM "$rgb" -type TrueColor bmp:"$out/rgb24_v5.bmp"
$IM "$rgb" -monochrome bmp3:"$out/palette1.bmp"
$IM "$rgb" -colors 12 -type Palette bmp3:"$out/palette4.bmp"
$IM "$rgb" -colors 40 -type Palette -compress None bmp3:"$out/palette8.bmp"
$IM "$rgb" -colors 40 -type Palette -compress RLE bmp3:"$out/palette8_rle.bmp"
$IM "$out/palette8_rle.bmp" -depth 8 rgba:"$out/palette8_rle.bmp.rgba"

# TIFF: grey, RGB and RGBA of 8-bit and float samples, both byte orders, none and PackBits.
for e in LSB MSB; do
  for c in None RLE; do     # RLE is ImageMagick's name for PackBits in TIFF
    $IM "$rgb" -depth 8 -endian $e -compress $c tiff:"$out/rgb8_${c}_$e.tif"
    $IM "$rgba" -depth 8 -endian $e -compress $c tiff:"$out/rgba8_${c}_$e.tif"
    $IM "$rgb" -colorspace Gray -depth 8 -endian $e -compress $c tiff:"$out/grey8_${c}_$e.tif"
  done
done
# Float samples: ImageMagick writes them deflated with a predictor, so libtiff's tiffcp stores them plainly,
# one SampleFormat value per sample.
fl=(-depth 32 -define quantum:format=floating-point)
$IM "$rgb" "${fl[@]}" tiff:"$tmp/rgbf.tif"
$IM "$rgba" "${fl[@]}" tiff:"$tmp/rgbaf.tif"
$IM "$rgb" -colorspace Gray "${fl[@]}" tiff:"$tmp/greyf.tif"
for f in rgbf rgbaf greyf; do
  tiffcp -L -c none "$tmp/$f.tif" "$out/${f}_LSB.tif"
  tiffcp -B -c none -r 3 "$tmp/$f.tif" "$out/${f}_MSB.tif"
done
# libtiff itself: a big-endian copy, PackBits in strips of two rows.
tiffcp -B -c none "$out/rgb8_None_LSB.tif" "$out/rgb8_tiffcp_be.tif"
tiffcp -L -c packbits -r 2 "$out/rgba8_None_LSB.tif" "$out/rgba8_tiffcp_packbits.tif"

# PFM: colour and grey; ImageMagick's float output is the reference.
$IM "$rgb" -endian LSB pfm:"$out/rgb.pfm"
$IM "$out/rgb.pfm" -endian LSB -depth 32 -define quantum:format=floating-point rgb:"$out/rgb.pfm.f32"
# The same files seed the image fuzz targets, beside the generator's own (fuzz/MakeCorpus.cpp).
seed() {  # <target> <extension>...
  local target=fuzz/corpus/$1; shift
  rm -f "$target"/foreign_*
  for ext in "$@"; do
    for f in "$out"/*."$ext"; do cp "$f" "$target/foreign_$(basename "$f")"; done
  done
}
seed fuzz_LodePng png
seed fuzz_Targa tga
seed fuzz_Bmp bmp
seed fuzz_Tiff tif
seed fuzz_TiffFile tif
seed fuzz_Pfm pfm
ls "$out" | wc -l
