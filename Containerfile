# The simulator as a container image: the headless device, its log on standard output, serving at
# start, with its control API on every address of the container (port KELVARA_CONTROL_PORT, 8955)
# and therefore a control token required (-e KELVARA_CONTROL_TOKEN=...).
#
# From source (the default, last stage), on a machine with a registry:
#     podman build --format docker -t kelvara-simulator -f Containerfile .
# From the binary that scripts/build.sh already made in build/ (no second compile):
#     podman build --format docker --target prebuilt -t kelvara-simulator -f Containerfile .
# BASE_IMAGE names another Debian 12 base, such as one imported from mmdebstrap where no registry
# answers (scripts/container-fleet.sh base). "--format docker" keeps the HEALTHCHECK, which the
# OCI image format has no field for.
ARG BASE_IMAGE=debian:bookworm-slim

# What the headless program loads at run time, and nothing else: Qt's core, network, GUI and
# widgets libraries (one binary serves the window and the headless run) and the HTTP library of the
# control API.
FROM ${BASE_IMAGE} AS runtime
RUN apt-get update \
    && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        libqt6core6 libqt6network6 libqt6gui6 libqt6widgets6 libcpp-httplib0.11 \
    && rm -rf /var/lib/apt/lists/*
# Written by hand: a minimal base has no useradd.
RUN echo 'kelvara:x:8945:8945:Kelvara simulator:/nonexistent:/usr/sbin/nologin' >>/etc/passwd \
    && echo 'kelvara:x:8945:' >>/etc/group
COPY deploy/container/kelvara-device deploy/container/kelvara-healthcheck /usr/local/bin/
ENV KELVARA_CONTROL_PORT=8955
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
COPY build/simulator/KelvaraSimulator /usr/local/bin/KelvaraSimulator

# A build from the sources, with the packages that scripts/setup-debian.sh names for it.
# JOBS bounds the compile's parallel jobs (--build-arg JOBS=2 on a shared machine); empty: ninja's own.
FROM ${BASE_IMAGE} AS build
ARG JOBS=
COPY scripts/setup-debian.sh /src/scripts/setup-debian.sh
RUN bash /src/scripts/setup-debian.sh run
COPY . /src
RUN cmake -S /src -B /build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_BENCHMARKS=OFF \
    && cmake --build /build --target KelvaraSimulator ${JOBS:+-j $JOBS}

FROM runtime AS from-source
COPY --from=build /build/simulator/KelvaraSimulator /usr/local/bin/KelvaraSimulator
