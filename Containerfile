# The server's container image, built FROM scratch by scripts/build-image.sh,
# which assembles the root copied here: the server, the shared libraries it
# loads and the dynamic loader, the CA bundle, the MIME table, the users and
# a writable /tmp (the relay spools uploads there). No shell, no package
# manager. The script passes the version the binary reports and the source.
FROM scratch

ARG VERSION
ARG SOURCE
ARG REVISION

COPY rootfs/ /

LABEL org.opencontainers.image.title="norvak-mcp-server" \
      org.opencontainers.image.description="MCP server for the Norvak business service" \
      org.opencontainers.image.version="${VERSION}" \
      org.opencontainers.image.source="${SOURCE}" \
      org.opencontainers.image.revision="${REVISION}"

# The server installs its own SIGTERM and SIGINT handlers and spawns no
# children, so it runs as the container's first process without an init.
USER 65532:65532
EXPOSE 8080
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/local/bin/norvak-mcp-server"]
