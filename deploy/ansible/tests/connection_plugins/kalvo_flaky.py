"""The local connection, failing as a dropped link does while a flag file
exists: the fleet test's stand-in for a flash that resets the link of the
adapter that carries the connection."""
import os

from ansible.errors import AnsibleConnectionFailure
from ansible.plugins.connection.local import Connection as LocalConnection

DOCUMENTATION = """
name: kalvo_flaky
short_description: The local connection, failing while a flag file exists
description: Every command and file transfer fails as a dropped connection does while the flag file exists.
options:
  drop_flag:
    description: The flag file.
    type: str
    default: ""
    vars:
      - name: kalvo_test_drop_flag
extends_documentation_fragment:
  - connection_pipelining
"""


class Connection(LocalConnection):
    transport = "kalvo_flaky"

    def _dropped(self):
        flag = self.get_option("drop_flag")
        if flag and os.path.exists(flag):
            raise AnsibleConnectionFailure(f"the connection dropped (while {flag} exists)")

    def exec_command(self, cmd, in_data=None, sudoable=True):
        self._dropped()
        return super().exec_command(cmd, in_data=in_data, sudoable=sudoable)

    def put_file(self, in_path, out_path):
        self._dropped()
        return super().put_file(in_path, out_path)

    def fetch_file(self, in_path, out_path):
        self._dropped()
        return super().fetch_file(in_path, out_path)
