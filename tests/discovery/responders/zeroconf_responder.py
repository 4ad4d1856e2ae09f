"""Announces services with python3-zeroconf on one IPv4 address until it is stopped.

usage: zeroconf_responder.py ADDRESS SERVICES_JSON
SERVICES_JSON: [{"name": "Quorvan Rack", "type": "_https._tcp", "port": 8443, "txt": {"k": "v"}}, ...]
Prints "ready" once every service is registered.
"""
import json
import signal
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf


def main():
    address, services = sys.argv[1], json.loads(sys.argv[2])
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    for s in services:
        service_type = s["type"] + ".local."
        info = ServiceInfo(
            service_type,
            s["name"] + "." + service_type,
            addresses=[socket.inet_aton(address)],
            port=s["port"],
            properties=s.get("txt", {}),
            server="zeroconf-rack.local.",
        )
        zc.register_service(info)
    print("ready", flush=True)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    zc.close()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
