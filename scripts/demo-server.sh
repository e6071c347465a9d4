#!/usr/bin/env bash
# Publishes a demo release and serves it with nginx: generation 11 for the Plugin player
# (version PLUVO_DEMO_PLAYER_VERSION of cmake/Release.cmake offered, checked every 2 days; a beta generation 12), its full
# installer package signed under the build's development package CA through a signing
# intermediate, as a release is (the content is the given installer program), built
# with pluvo-publish into WORK_DIR/tree; HTTPS on 443 with a server certificate of the
# build's TLS test CA and HTTP on 80, on ADDRESS. The two authorities are never one: a
# TLS key must not be able to sign a package.
# usage: demo-server.sh start WORK_DIR ADDRESS CA_DIR TLS_CA_DIR INSTALLER_EXE | stop WORK_DIR
set -euo pipefail

stop() {
  local work=$1
  if [[ -f $work/nginx/nginx.pid ]]; then
    nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -s stop 2>/dev/null || true
    for _ in $(seq 50); do [[ -f $work/nginx/nginx.pid ]] || break; sleep 0.1; done
  fi
}

if [[ $1 == stop ]]; then
  stop "$2"
  exit 0
fi
work=$2 address=$3 ca=$4 tls_ca=$5 installer=$6
stop "$work"
rm -rf "$work/tree" "$work/release" "$work/nginx"
mkdir -p "$work/nginx/logs" "$work/pki"

# The package chain: CA -> signing intermediate (code signing only, no CA below it) ->
# signer (code signing). The package carries the intermediate; the CA is built in.
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Pluvo Player Development/CN=Pluvo Player Demo Signing CA" \
  -keyout "$work/pki/intermediate.key" -out "$work/pki/intermediate.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\nextendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n' \
  >"$work/pki/intermediate.ext"
openssl x509 -req -in "$work/pki/intermediate.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -CAserial "$work/pki/ca.srl" -days 2 -sha256 -extfile "$work/pki/intermediate.ext" \
  -out "$work/pki/intermediate.pem" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Pluvo Player Development/CN=Pluvo Player Demo Signer" \
  -keyout "$work/pki/signer.key" -out "$work/pki/signer.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n' \
  >"$work/pki/signer.ext"
openssl x509 -req -in "$work/pki/signer.csr" -CA "$work/pki/intermediate.pem" -CAkey "$work/pki/intermediate.key" \
  -CAcreateserial -CAserial "$work/pki/intermediate.srl" -days 2 -sha256 -extfile "$work/pki/signer.ext" \
  -out "$work/pki/signer.pem" 2>/dev/null
# The manifest signer: issued by the CA itself, for the tree's signed manifest only
# (its own extended key usage; it can sign no package, the package signer no manifest).
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Pluvo Player Development/CN=Pluvo Player Demo Manifest Signer" \
  -keyout "$work/pki/manifest.key" -out "$work/pki/manifest.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=1.3.6.1.4.1.60313.1.1\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n' \
  >"$work/pki/manifest.ext"
openssl x509 -req -in "$work/pki/manifest.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -CAserial "$work/pki/ca.srl" -days 2 -sha256 -extfile "$work/pki/manifest.ext" \
  -out "$work/pki/manifest.pem" 2>/dev/null
# The server: the address as its name (WinHTTP matches it as a DNS name), issued by the
# TLS authority the prefix trusts.
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
  "$address" >"$work/pki/server.ext"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$address" -keyout "$work/pki/server.key" \
  -out "$work/pki/server.csr" 2>/dev/null
openssl x509 -req -in "$work/pki/server.csr" -CA "$tls_ca/ca.pem" -CAkey "$tls_ca/ca.key" -CAcreateserial \
  -CAserial "$work/pki/tls-ca.srl" -days 2 -sha256 -extfile "$work/pki/server.ext" -out "$work/pki/server.pem" 2>/dev/null

# The tree as a release is published: pluvo-publish (a host program, built when
# missing) signs the installer, writes the documents from a release description and
# checks the result as clients read it.
root=$(cd "$(dirname "$0")/.." && pwd)
(cd "$root" && { [[ -f build/host/build.ninja ]] || cmake --preset host >/dev/null; } &&
  cmake --build --preset host --target pluvo-publish >/dev/null)
tool=$root/build/host/tools/publish/pluvo-publish
mkdir -p "$work/release"
# The version offered: the one the demo's installer installs (cmake/Release.cmake).
offered=$(sed -n 's/^set(PLUVO_DEMO_PLAYER_VERSION "\(.*\)")$/\1/p' "$root/cmake/Release.cmake")
"$tool" sign --cert "$work/pki/signer.pem" --key "$work/pki/signer.key" --chain "$work/pki/intermediate.pem" \
  --ca "$ca/ca.pem" "$installer" -o "$work/release/install_pl.p7" | sed 's/^/  /'

cat >"$work/release/release.toml" <<TOML
check_frequency = 2

[release]
major = 11

[release.current.Plugin]
version = "$offered"
min_version = "10.0.0.0"
installer = "install_pl.p7"

[release.previous.Plugin]
version = "$offered"
installer = "install_pl.p7"

[beta]
major = 12

[beta.current.Plugin]
version = "12.0.0.20"
installer = "install_pl.p7"

[beta.previous.Plugin]
version = "$offered"
installer = "install_pl.p7"
TOML
rm -rf "$work/tree"
"$tool" build "$work/release/release.toml" -o "$work/tree" --ca "$ca/ca.pem" \
  --manifest-cert "$work/pki/manifest.pem" --manifest-key "$work/pki/manifest.key"
"$tool" lint "$work/tree" --ca "$ca/ca.pem"

# Workers run as the caller (nginx started by root would otherwise switch to nobody).
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon on;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/logs/access.log;
  log_format requests '\$scheme \$request_method \$request_uri \$status \$body_bytes_sent "\$http_user_agent"';
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server {
    listen $address:443 ssl;
    listen $address:80;
    server_name $address;
    ssl_certificate $work/pki/server.pem;
    ssl_certificate_key $work/pki/server.key;
    root $work/tree;
    access_log $work/nginx/logs/requests.log requests;
  }
}
CONF
mkdir -p "$work/nginx/tmp"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf"
