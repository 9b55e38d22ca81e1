"""Fresh keys and certificates, and the settings folder that goes with them."""

import json
import shutil
import subprocess

CLOUD_DOMAIN = "orx.test"
CLOUD_NAME = f"cloud.{CLOUD_DOMAIN}"

_EC_KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"]


class Credentials:
    """An authority, a cloud certificate that it signed, and the certificate that all nodes share."""

    def __init__(self, folder):
        self._folder = folder
        folder.mkdir()
        self.authority, authority_key = self._make("authority", "Test authority", _EC_KEY)
        self.cloud, self.cloud_key = self._make("cloud", CLOUD_NAME, [
            *_EC_KEY, "-CA", self.authority, "-CAkey", authority_key, "-addext", "basicConstraints=CA:FALSE",
            "-addext", f"subjectAltName=DNS:{CLOUD_NAME}"])
        self.node, self.node_key = self._make("node", "Test node", ["-newkey", "rsa:2048"])

    def write_settings(self, folder, fallback_resolver):
        folder.mkdir()
        for name, source in {"server-cert.pem": self.node, "server-key.pem": self.node_key,
                             "node-cert.pem": self.node, "ca.pem": self.authority}.items():
            shutil.copy(source, folder / name)
        (folder / "settings.json").write_text(json.dumps({
            "cloud_domain_suffix": CLOUD_DOMAIN,
            "permission_url": f"https://{CLOUD_NAME}/device_permission/",
            "fallback_dns_v4": fallback_resolver,
            "fallback_dns_v6": "2001:db8::53",
        }))
        return folder

    @staticmethod
    def change_settings(folder, **changes):
        """Sets entries of the settings in a folder that `write_settings` made; nodes read them when they start."""
        settings = folder / "settings.json"
        settings.write_text(json.dumps({**json.loads(settings.read_text()), **changes}))

    def _make(self, name, subject, options):
        certificate, key = self._folder / f"{name}-cert.pem", self._folder / f"{name}-key.pem"
        subprocess.run(["openssl", "req", "-x509", "-noenc", "-days", "2", "-subj", f"/CN={subject}", *options,
                        "-out", certificate, "-keyout", key], check=True, capture_output=True)
        return certificate, key
