#!/usr/bin/env bash
# Signs an update installer for Tovrin: appends a detached CMS (PKCS #7) signature over the
# whole input, its length as 8 bytes big-endian and the magic "TOVRIN-CMS-SIG-1", the trailer
# the program checks before it runs an installer (src/updater/installer_signature.hpp).
#
#   scripts/sign-installer.sh --cert SIGNER.pem --key SIGNER.key [--chain INTERMEDIATES.pem]
#                             [--passin openssl-pass-arg] INPUT OUTPUT
#
# The signer's certificate must carry the publisher name the program was built to expect
# (TOVRIN_EXPECTED_INSTALLER_PUBLISHER) as its subject common name and be meant for code
# signing. INPUT and OUTPUT may be the same file. The output keeps the input's permissions.
set -euo pipefail

magic=TOVRIN-CMS-SIG-1
usage() { echo "usage: $0 --cert SIGNER.pem --key SIGNER.key [--chain CHAIN.pem] [--passin ARG] INPUT OUTPUT" >&2; exit 2; }

cert="" key="" chain="" passin=""
while (($#)); do
  case $1 in
    --cert) cert=${2-}; shift 2 || usage ;;
    --key) key=${2-}; shift 2 || usage ;;
    --chain) chain=${2-}; shift 2 || usage ;;
    --passin) passin=${2-}; shift 2 || usage ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
(($# == 2)) && [ -n "$cert" ] && [ -n "$key" ] || usage
input=$1 output=$2
[ -f "$input" ] || { echo "$0: $input is not a file" >&2; exit 1; }

# Signing a signed file again would hide the first trailer inside the new payload.
size=$(stat -c %s -- "$input")
if ((size >= ${#magic})) && [ "$(tail -c ${#magic} -- "$input")" = "$magic" ]; then
  echo "$0: $input already carries a signature" >&2
  exit 1
fi

work=$(mktemp -d)
signed=""
trap 'rm -rf -- "$work"; if [ -n "$signed" ]; then rm -f -- "$signed"; fi' EXIT
args=(cms -sign -binary -md sha256 -nosmimecap -outform DER -in "$input" -signer "$cert" -inkey "$key"
      -out "$work/signature.der")
[ -n "$chain" ] && args+=(-certfile "$chain")
[ -n "$passin" ] && args+=(-passin "$passin")
openssl "${args[@]}"

length=$(stat -c %s -- "$work/signature.der")
escapes=""
for shift in 56 48 40 32 24 16 8 0; do
  printf -v byte '\\%03o' $(((length >> shift) & 255))
  escapes+=$byte
done
# Written next to the output and renamed over it, so the output is never seen half written.
signed=$(mktemp -- "$(dirname -- "$output")/.sign-installer.XXXXXX")
{
  cat -- "$input" "$work/signature.der"
  printf "$escapes"
  printf '%s' "$magic"
} >"$signed"
chmod --reference="$input" -- "$signed"
mv -f -- "$signed" "$output"
signed=""
