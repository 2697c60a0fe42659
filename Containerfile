# The simulator as a container image: the headless program kelvara-simd, its log on standard
# output, serving at start, with its control API on every address of the container (port
# KELVARA_CONTROL_PORT, 8955) and therefore a control token required (-e KELVARA_CONTROL_TOKEN=...).
# The image holds the program, the libraries it loads and two shells, nothing else.
#
# From source (the default, last stage), on a machine with a registry:
#     podman build --format docker -t kelvara-simulator -f Containerfile .
# From the binary that scripts/build.sh already made in build/ (no second compile):
#     podman build --format docker --target prebuilt -t kelvara-simulator -f Containerfile .
# BASE_IMAGE names another Debian 12 base, such as one imported from mmdebstrap where no registry
# answers (scripts/container-fleet.sh base). "--format docker" keeps the HEALTHCHECK, which the
# OCI image format has no field for.
ARG BASE_IMAGE=debian:bookworm-slim

# Debian's packages of what the headless program links: Qt's core library and the HTTP library of
# the control API, with what they need.
FROM ${BASE_IMAGE} AS libraries
RUN apt-get update \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends libqt6core6 libcpp-httplib0.11 \
    && rm -rf /var/lib/apt/lists/*
# The runtime's files, gathered into /runtime: those two libraries with every library they load (as
# the loader resolves them), the shells of the entry point and the health check with theirs, the
# time zones when the base has them, and the user kelvara (uid 8945). Nothing else of the base (no
# package manager, no Perl, no documentation): the image stays a fraction of a Debian system.
RUN set -eu; \
    programs="$(ls /usr/lib/*/libQt6Core.so.6 /usr/lib/*/libcpp-httplib.so.0.11) /usr/bin/dash /usr/bin/bash"; \
    for file in $programs $(ldd $programs | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// && $2 ~ /^\(/ { print $1 }'); do \
        target="/runtime$(readlink -f "$(dirname "$file")")/$(basename "$file")"; \
        mkdir -p "$(dirname "$target")"; \
        cp -L "$file" "$target"; \
    done; \
    for link in /bin /sbin /lib /lib64; do if [ -L "$link" ]; then cp -P "$link" /runtime/; fi; done; \
    ln -s dash /runtime/usr/bin/sh; \
    if [ -d /usr/share/zoneinfo ]; then cp -a /usr/share/zoneinfo /runtime/usr/share/; fi; \
    mkdir -p /runtime/etc /runtime/tmp /runtime/usr/local/bin; \
    chmod 1777 /runtime/tmp; \
    printf 'root:x:0:0:root:/root:/bin/sh\nkelvara:x:8945:8945:Kelvara simulator:/nonexistent:/bin/sh\n' >/runtime/etc/passwd; \
    printf 'root:x:0:\nkelvara:x:8945:\n' >/runtime/etc/group

# What the headless program loads at run time, and nothing else: no GUI library, no package of the
# base beyond the libraries' files.
FROM scratch AS runtime
COPY --from=libraries /runtime /
COPY deploy/container/kelvara-device deploy/container/kelvara-healthcheck /usr/local/bin/
ENV KELVARA_CONTROL_PORT=8955 PATH=/usr/local/bin:/usr/bin:/bin
EXPOSE 8945/udp 8954/tcp 8955/tcp
USER kelvara:kelvara
WORKDIR /tmp
# The simulator is PID 1 (the entry point execs it) and stops on SIGTERM by itself, within a
# fraction of a second: no init process is needed.
STOPSIGNAL SIGTERM
ENTRYPOINT ["/usr/local/bin/kelvara-device"]
CMD ["--start", "--control-address", "0.0.0.0"]
HEALTHCHECK --interval=10s --timeout=3s --start-period=5s --retries=3 CMD ["/usr/local/bin/kelvara-healthcheck"]

# The binary of build/ (scripts/build.sh), as the test command uses it.
FROM runtime AS prebuilt
COPY build/simulator/kelvara-simd /usr/local/bin/kelvara-simd

# A build from the sources, with the packages that scripts/setup-debian.sh names for it.
# JOBS bounds the compile's parallel jobs (--build-arg JOBS=2 on a shared machine); empty: ninja's own.
FROM ${BASE_IMAGE} AS build
ARG JOBS=
COPY scripts/setup-debian.sh /src/scripts/setup-debian.sh
RUN bash /src/scripts/setup-debian.sh run
COPY . /src
# Without the window and without the tests: nothing of Qt's widgets or of GoogleTest is configured or
# compiled.
RUN cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DKELVARA_GUI=OFF \
    && cmake --build /build --target kelvara-simd ${JOBS:+-j $JOBS}

FROM runtime AS from-source
COPY --from=build /build/simulator/kelvara-simd /usr/local/bin/kelvara-simd
