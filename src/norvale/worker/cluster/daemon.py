"""`norvale-worker`: the worker daemon of a machine that holds programs' licences.

It starts one node (a Celery worker) per integration of the "licences" member of its worker.json,
each serving that integration's queue with as many concurrent runs as there are licences, and
restarts a node that dies. SIGTERM or Ctrl+C stops every node: running programs are killed and
their jobs go back to the queue for another worker.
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

from norvale.worker.cluster import checks, deployment, settings

log = logging.getLogger("norvale.worker")

STOP_GRACE = 20.0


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


def main(argv=None) -> int:
    args = _parser().parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO, format="%(asctime)s %(message)s")
    from norvale.errors import ExecutionError

    try:  # nothing is consumed before this machine is known to be able to run what it serves
        config, licences, urls, warnings = checks.start_checks(args.config, args.name, args.prefix, {
            "broker": args.broker, "results": args.results, "store": args.store,
            "store_options": args.store_options})
    except (OSError, ValueError, ExecutionError) as exc:
        print(f"norvale-worker: {exc}", file=sys.stderr)
        return 2
    for warning in warnings:
        log.warning("worker %s: %s", args.name, warning)
    log.info("worker %s: broker %s, results %s, store %s, queues %s", args.name, settings.mask_url(urls.broker),
             settings.mask_url(urls.results), settings.mask_url(urls.store),
             ", ".join(f"{settings.queue_name(args.prefix, k)} x{v}" for k, v in licences.items()))

    def start(integration: str) -> subprocess.Popen:
        command = [sys.executable, "-m", "norvale.worker.cluster.node", "--config", args.config,
                   "--integration", integration, "--name", args.name, "--prefix", args.prefix]
        # the URLs go through a pipe: neither the node's command line nor its environment holds them
        proc = subprocess.Popen(command, stdin=subprocess.PIPE, env=deployment.node_environment())
        deployment.hand_to_node(proc.stdin, urls)
        return proc

    stopping = []

    def stop(signum, _frame):
        stopping.append(signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    nodes = {name: start(name) for name in licences}
    while not stopping:
        time.sleep(0.2)
        for name, proc in list(nodes.items()):
            if proc.poll() is not None and not stopping:
                deployment.remove_dirs_of(config.work_root, proc.pid)  # what a killed node left behind
                log.warning("worker %s: the %s node stopped (status %s); starting it again", args.name, name,
                            proc.returncode)
                time.sleep(1.0)
                nodes[name] = start(name)
    log.info("worker %s stopping: running programs are killed, their jobs go back to the queue", args.name)
    for proc in nodes.values():
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
    limit = time.monotonic() + STOP_GRACE
    for proc in nodes.values():
        try:
            proc.wait(timeout=max(0.1, limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        deployment.remove_dirs_of(config.work_root, proc.pid)
    log.info("worker %s stopped", args.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
