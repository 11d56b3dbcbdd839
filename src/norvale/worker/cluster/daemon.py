"""`norvale-worker`: the worker daemon of a machine that holds programs' licences.

It starts one node (a Celery worker) per integration of the "licences" member of its worker.json,
each serving that integration's queue with as many concurrent runs as there are licences, and
restarts a node that dies, with a back-off. SIGTERM or Ctrl+C stops every node: running programs
are killed and their jobs go back to the queue for another worker. Nodes watch a pipe from the
daemon and stop when it is gone, even after SIGKILL. A worker name is held by one live daemon.
"""

from __future__ import annotations

import argparse
import logging
import os
import signal
import socket
import subprocess
import sys
import time
from types import FrameType
from typing import Optional

from norvale.worker.cluster import checks, deployment, settings

log = logging.getLogger("norvale.worker")

STOP_GRACE = 20.0
RESTART_FIRST = 1.0   # a node that stops is started again after this long, doubling each time
RESTART_LAST = 60.0   # up to this (and a node that ran this long starts from RESTART_FIRST again)


def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(prog="norvale-worker",
                                description="Runs analyses for a norvale cluster on this machine.")
    p.add_argument("--broker", help="Celery broker URL (amqp://user:password@host:5672/vhost, amqps://...); "
                                    "better in $NORVALE_BROKER_URL or worker.json \"broker\" (not seen by ps)")
    p.add_argument("--results", help="result store URL (redis://..., rediss://...); default $NORVALE_RESULTS_URL "
                                     "or worker.json \"results\"")
    p.add_argument("--store", help="file store URL (file:///shared/norvale, s3://bucket/prefix, ...); default "
                                   "$NORVALE_STORE_URL or worker.json \"store\"")
    p.add_argument("--store-options", help="JSON object of the file store's options (default: "
                                           "$NORVALE_STORE_OPTIONS or worker.json \"store_options\")")
    p.add_argument("--config", required=True, help="worker.json: the worker configuration plus \"licences\"")
    p.add_argument("--name", default=socket.gethostname(), help="this worker's name (default: the host name)")
    p.add_argument("--prefix", default=settings.DEFAULT_PREFIX, help="name prefix of queues and keys (default: norvale)")
    return p


def main(argv: Optional[list[str]] = None) -> int:
    args = _parser().parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(asctime)s %(message)s")
    from norvale.worker.cluster.names import NameInUse, WorkerName
    from norvale.worker.cluster.node import release_leases
    from norvale.errors import ExecutionError

    try:  # nothing is consumed before this machine is known to be able to run what it serves
        config, licences, urls, warnings = checks.start_checks(args.config, args.name, args.prefix, {
            "broker": args.broker, "results": args.results, "store": args.store,
            "store_options": args.store_options})
    except (OSError, ValueError, ExecutionError) as exc:
        print(f"norvale-worker: {exc}", file=sys.stderr)
        return 2
    redis = settings.redis_client(urls.results)
    worker_name = WorkerName(redis, args.prefix, args.name)
    try:
        worker_name.claim()
    except NameInUse as exc:
        print(f"norvale-worker: {exc}", file=sys.stderr)
        return 2
    except settings.outage_errors() as exc:
        print(f"norvale-worker: {settings.ServiceDown('result store', urls.results, exc)}", file=sys.stderr)
        return 2
    for warning in warnings:
        log.warning("worker %s: %s", args.name, warning)
    log.info("worker %s: broker %s, results %s, store %s, queues %s", args.name, settings.mask_url(urls.broker),
             settings.mask_url(urls.results), settings.mask_url(urls.store),
             ", ".join(f"{settings.queue_name(args.prefix, k)} x{v}" for k, v in licences.items()))
    # The nodes read the other end of this pipe: when this process ends, however it ends, they
    # see end of file and stop their programs.
    parent_read, parent_write = os.pipe()

    def start(integration: str) -> subprocess.Popen[bytes]:
        command = [sys.executable, "-m", "norvale.worker.cluster.node", "--config", args.config,
                   "--integration", integration, "--name", args.name, "--prefix", args.prefix,
                   "--parent-fd", str(parent_read)]
        # the URLs go through a pipe: neither the node's command line nor its environment holds them
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, env=deployment.node_environment(),
                                pass_fds=(parent_read,))
        deployment.hand_to_node(proc.stdin, urls)
        return proc

    stopping: list[int] = []

    def stop(signum: int, _frame: Optional[FrameType]) -> None:
        stopping.append(signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    nodes: dict[str, Optional[subprocess.Popen[bytes]]] = {name: start(name) for name in licences}
    started = {name: time.monotonic() for name in licences}
    delay = {name: RESTART_FIRST for name in licences}
    due: dict[str, float] = {}
    renewed = time.monotonic()
    while not stopping:
        time.sleep(0.2)
        now = time.monotonic()
        if now - renewed >= settings.WORKER_TTL / 3:
            try:
                worker_name.renew()
                renewed = now
            except settings.outage_errors():
                pass  # the nodes say so in their logs; the mark is renewed once the store is back
        for name, proc in list(nodes.items()):
            if stopping:
                break
            if proc is not None and proc.poll() is not None:
                try:
                    release_leases(redis, args.prefix, args.name, proc.pid)
                except settings.outage_errors():
                    pass  # they expire
                deployment.remove_dirs_of(config.work_root, proc.pid)  # what a killed node left behind
                if now - started[name] >= RESTART_LAST:
                    delay[name] = RESTART_FIRST  # it ran for a good while: this is a new failure
                log.warning("worker %s: the %s node stopped (status %s); starting it again in %g s", args.name,
                            name, proc.returncode, delay[name])
                nodes[name] = None
                due[name] = now + delay[name]
                delay[name] = min(RESTART_LAST, delay[name] * 2)
            elif proc is None and now >= due[name]:
                nodes[name] = start(name)
                started[name] = now
    log.info("worker %s stopping: running programs are killed, their jobs go back to the queue", args.name)
    for proc in nodes.values():
        if proc is not None and proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    limit = time.monotonic() + STOP_GRACE
    for proc in nodes.values():
        if proc is None:
            continue
        try:
            proc.wait(timeout=max(0.1, limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        deployment.remove_dirs_of(config.work_root, proc.pid)
    try:
        worker_name.release()
    except settings.outage_errors():
        pass  # it expires
    log.info("worker %s stopped", args.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
