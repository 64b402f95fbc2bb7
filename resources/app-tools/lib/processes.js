'use strict';
// Whether a pid names a live process. EPERM means it lives but belongs to someone else.
function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (e) {
    return e.code === 'EPERM';
  }
}

module.exports = { alive };
