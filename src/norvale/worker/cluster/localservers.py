"""Private broker, result store and S3 servers on free loopback ports, for tests, demos and benchmarks.

Each server runs from the system's own binaries (rabbitmq-server, redis-server; moto for S3) with
its data in a temporary directory, reachable from this machine only, and goes away on `stop()`.
"""

from __future__ import annotations

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from typing import Any, Iterable, Optional

RABBIT_SERVER = "/usr/lib/rabbitmq/bin/rabbitmq-server"
USER, PASSWORD = "norvale", "n0rvale-pw"


class ServerUnavailable(RuntimeError):
    """The server's program is not installed here."""


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port: int = s.getsockname()[1]
        return port


def _wait_port(port: int, proc: subprocess.Popen[bytes], limit: float, what: str, log_path: str) -> None:
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if proc.poll() is not None:
            break
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.2)
    tail = ""
    try:
        with open(log_path, errors="replace") as f:
            tail = f.read()[-2000:]
    except OSError:
        pass
    raise RuntimeError(f"{what} did not start on port {port}:\n{tail}")


def listening_sockets(pids: Iterable[int]) -> list[str]:
    """The local addresses ("ip:port") on which the processes `pids` listen (TCP, IPv4 and IPv6)."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            lines = open(table).read().splitlines()[1:]
        except OSError:
            continue
        for line in lines:
            fields = line.split()
            if fields[3] != "0A" or fields[9] not in inodes:  # 0A: LISTEN
                continue
            address, port = fields[1].split(":")
            raw = bytes.fromhex(address)
            if width == 8:
                ip = socket.inet_ntop(socket.AF_INET, raw[::-1])
            else:
                ip = socket.inet_ntop(socket.AF_INET6, b"".join(raw[i:i + 4][::-1] for i in range(0, 16, 4)))
            found.append(f"{ip}:{int(port, 16)}")
    return sorted(found)


def descendants(pid: int) -> list[int]:
    """The processes below `pid` (children, grandchildren, ...), as /proc shows them now."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            fields = stat[stat.rfind(b")") + 2:].split()  # the command name may hold blanks and ')'
            if len(fields) > 1:
                children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class RabbitServer:
    """A private RabbitMQ node: its own epmd, node name, ports and data directory."""

    def __init__(self) -> None:
        if not (os.path.exists(RABBIT_SERVER) and shutil.which("epmd") or os.path.exists("/usr/lib/erlang/bin/epmd")):
            raise ServerUnavailable("rabbitmq-server is not installed (Debian package rabbitmq-server)")
        self.dir = tempfile.mkdtemp(prefix="norvale-rabbit-")
        self.port, self.dist_port, self.epmd_port = free_port(), free_port(), free_port()
        self.node = f"norvale{os.getpid()}x{self.port}@localhost"
        with open(os.path.join(self.dir, "rabbitmq.conf"), "w") as f:
            f.write(f"listeners.tcp.default = 127.0.0.1:{self.port}\n"
                    f"default_user = {USER}\ndefault_pass = {PASSWORD}\n"
                    "loopback_users = none\n"
                    # acknowledgement waits as long as the longest job may run (ms)
                    "consumer_timeout = 86400000\n")
        with open(os.path.join(self.dir, "enabled_plugins"), "w") as f:
            f.write("[].\n")
        self.env = dict(os.environ, HOME=self.dir, ERL_EPMD_PORT=str(self.epmd_port),
                        RABBITMQ_NODENAME=self.node, RABBITMQ_NODE_IP_ADDRESS="127.0.0.1",
                        RABBITMQ_NODE_PORT=str(self.port), RABBITMQ_DIST_PORT=str(self.dist_port),
                        RABBITMQ_MNESIA_BASE=os.path.join(self.dir, "mnesia"),
                        RABBITMQ_LOG_BASE=os.path.join(self.dir, "log"),
                        RABBITMQ_CONFIG_FILE=os.path.join(self.dir, "rabbitmq.conf"),
                        RABBITMQ_ENABLED_PLUGINS_FILE=os.path.join(self.dir, "enabled_plugins"),
                        RABBITMQ_PID_FILE=os.path.join(self.dir, "rabbit.pid"),
                        # Erlang distribution and epmd on loopback too, not only the AMQP listener
                        ERL_EPMD_ADDRESS="127.0.0.1",
                        # and no scheduler spinning while it waits for work: CPU the programs beside
                        # it need on a machine of few cores
                        RABBITMQ_SERVER_ADDITIONAL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1} "
                                                            "+sbwt none +sbwtdcpu none +sbwtdio none",
                        RABBITMQ_CTL_ERL_ARGS="-kernel inet_dist_use_interface {127,0,0,1}")
        self.epmd = subprocess.Popen([shutil.which("epmd") or "/usr/lib/erlang/bin/epmd", "-port",
                                      str(self.epmd_port), "-address", "127.0.0.1"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc: Optional[subprocess.Popen[bytes]] = None
        self.start()

    @property
    def url(self) -> str:
        return f"amqp://{USER}:{PASSWORD}@127.0.0.1:{self.port}//"

    def start(self) -> None:
        log_path = os.path.join(self.dir, "server.log")
        with open(log_path, "ab") as log:
            proc = subprocess.Popen([RABBIT_SERVER], env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, start_new_session=True)
        self.proc = proc
        _wait_port(self.port, proc, 90, "RabbitMQ", log_path)

    def pids(self) -> list[int]:
        """The server's processes (its Erlang VM and helpers) and its epmd."""
        alive = [p for p in (self.proc, self.epmd) if p is not None and p.poll() is None]
        return [p.pid for p in alive] + [d for p in alive for d in descendants(p.pid)]

    def stop_node(self) -> None:
        """Stops the broker (its data stays, so `start()` brings back durable queues)."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def restart(self, down_for: float = 0.0) -> None:
        """Stops the broker, keeps it down `down_for` seconds, starts it again on the same port."""
        self.stop_node()
        time.sleep(down_for)
        self.start()

    def stop(self) -> None:
        self.stop_node()
        self.epmd.kill()
        self.epmd.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class RedisServer:
    def __init__(self) -> None:
        binary = shutil.which("redis-server")
        if binary is None:
            raise ServerUnavailable("redis-server is not installed (Debian package redis-server)")
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="norvale-redis-")
        self.port = free_port()
        self.start()

    def start(self) -> None:
        # no persistence: a restart loses every key, the harshest restart a cluster can meet
        log_path = os.path.join(self.dir, "server.log")
        config = os.path.join(self.dir, "redis.conf")  # the password in a file, not on the command line
        with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(f"port {self.port}\nbind 127.0.0.1\nsave \"\"\nappendonly no\ndir {self.dir}\n"
                    f"requirepass {PASSWORD}\nlogfile {log_path}\n")
        self.proc = subprocess.Popen([self.binary, config], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_port(self.port, self.proc, 30, "Redis", log_path)

    def stop_node(self) -> None:
        """Stops the server at once; its keys are lost (`start()` brings back an empty one)."""
        self.proc.kill()
        self.proc.wait()

    def restart(self, down_for: float = 0.0) -> None:
        """Stops the server (its keys are lost), keeps it down `down_for` seconds, starts it again."""
        self.stop_node()
        time.sleep(down_for)
        self.start()

    @property
    def url(self) -> str:
        return f"redis://:{PASSWORD}@127.0.0.1:{self.port}/0"

    def stop(self) -> None:
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class S3Server:
    """moto's standalone S3 server, with one bucket."""

    def __init__(self, bucket: str = "norvale") -> None:
        try:
            from moto.server import ThreadedMotoServer
        except ImportError:
            raise ServerUnavailable("moto[server] is not installed") from None
        self.port = free_port()
        import logging

        logging.getLogger("werkzeug").setLevel(logging.WARNING)
        self.server = ThreadedMotoServer(ip_address="127.0.0.1", port=self.port, verbose=False)
        self.server.start()
        self.bucket = bucket
        import boto3

        boto3.client("s3", endpoint_url=self.endpoint, aws_access_key_id="testing",
                     aws_secret_access_key="testing", region_name="us-east-1").create_bucket(Bucket=bucket)

    @property
    def endpoint(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    @property
    def options(self) -> dict[str, Any]:
        return {"key": "testing", "secret": "testing", "client_kwargs": {"endpoint_url": self.endpoint,
                                                                         "region_name": "us-east-1"}}

    def stop(self) -> None:
        self.server.stop()
