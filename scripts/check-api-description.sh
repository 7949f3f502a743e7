#!/usr/bin/env bash
# Lints the service's OpenAPI document (service/routes/openapi.json) with the
# pinned Redocly CLI from package-lock.json, under its strict rule set: a
# document that is not valid OpenAPI 3.1 or breaks a rule fails the run.
# Whether it lists every route the server answers is checked by the service's
# own tests (OperatorRoutes).
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-api-description: $tool is missing (node 20+ with npm)" >&2
    exit 1
  fi
done
npm ci --no-audit --no-fund --loglevel=error
# Linting is local: no usage report and no update check go out.
REDOCLY_TELEMETRY=off REDOCLY_SUPPRESS_UPDATE_NOTICE=true \
  npx --no-install redocly lint --extends recommended-strict service/routes/openapi.json
