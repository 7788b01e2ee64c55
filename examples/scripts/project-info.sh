#!/bin/sh
# Produces project.name and project.version. The exchange file is the last argument.
set -eu
for last; do :; done
version=$(cat VERSION 2>/dev/null || echo 0.0.0)
echo "project example-app, version $version"
printf '{"project": {"name": "example-app", "version": "%s"}}\n' "$version" > "$last"
