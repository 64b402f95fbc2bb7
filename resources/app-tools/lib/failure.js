// A failure the manager answers as {"ok":false,"error":…,"hint":…}.

'use strict';

class Failure extends Error {
  constructor(error, hint) {
    super(error);
    this.hint = hint;
  }
}

module.exports = { Failure };
