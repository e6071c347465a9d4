#!/usr/bin/env bash
# Lays out a demo update-server tree and serves it with nginx: the three documents of
# generation 11 for the Plugin player (version 11.2.202.233 offered, checked every
# 2 days), its full installer package signed under the build's development CA (the
# content is the given installer program), HTTPS on 443 with a certificate of that CA
# and HTTP on 80, on ADDRESS.
# usage: demo-server.sh start WORK_DIR ADDRESS CA_DIR INSTALLER_EXE | stop WORK_DIR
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
work=$2 address=$3 ca=$4 installer=$5
stop "$work"
rm -rf "$work/tree" "$work/nginx"
mkdir -p "$work/tree" "$work/nginx/logs" "$work/pki"

# The signer: an end-entity certificate issued by the CA (the CA itself is not carried).
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Pluvo Player Development/CN=Pluvo Player Demo Signer" \
  -keyout "$work/pki/signer.key" -out "$work/pki/signer.csr" 2>/dev/null
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n' >"$work/pki/signer.ext"
openssl x509 -req -in "$work/pki/signer.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -CAserial "$work/pki/ca.srl" -days 2 -sha256 -extfile "$work/pki/signer.ext" -out "$work/pki/signer.pem" 2>/dev/null
# The server: the address as its name (WinHTTP matches it as a DNS name).
printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$address" \
  >"$work/pki/server.ext"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$address" -keyout "$work/pki/server.key" \
  -out "$work/pki/server.csr" 2>/dev/null
openssl x509 -req -in "$work/pki/server.csr" -CA "$ca/ca.pem" -CAkey "$ca/ca.key" -CAcreateserial \
  -CAserial "$work/pki/ca.srl" -days 2 -sha256 -extfile "$work/pki/server.ext" -out "$work/pki/server.pem" 2>/dev/null

sau=$work/tree/pub/pluvoplayer/update/current/sau
mkdir -p "$sau/11/xml" "$sau/11/install"
cat >"$sau/currentmajor.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<version><Player major="11" majorBeta="12"/></version>
XML
cat >"$sau/11/xml/version.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<version>
  <Plugin major="11" minor="2" buildMajor="202" buildMinor="233" minVer="10.0.0.0"/>
  <SAUConfig checkFrequency="2"/>
</version>
XML
cat >"$sau/11/xml/patch.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<patch/>
XML
openssl cms -sign -binary -nodetach -outform DER -md sha256 -signer "$work/pki/signer.pem" \
  -inkey "$work/pki/signer.key" -in "$installer" -out "$sau/11/install/install_all_win_pl_sgn.z"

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
