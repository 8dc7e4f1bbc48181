// Fetched by the page as a script request: evaluated in the page's context.
this.demoExtra = {loaded: true, greeting: "Script request ran"};
